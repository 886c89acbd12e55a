// The stores a start of the service keeps: reads what the last start left in local storage,
// IndexedDB and the service-worker registrations, writes this start's mark (window.MARK) in each,
// and reports both to /damaged/report as JSON.
(async () => {
  const report = { read: {}, wrote: {} };
  const attempt = async (store, action) => {
    try {
      await action();
    } catch (error) {
      report.wrote[store] = `${error.name}: ${error.message}`;
    }
  };
  await attempt('localStorage', () => {
    report.read.localStorage = localStorage.getItem('mark');
    localStorage.setItem('mark', MARK);
    report.wrote.localStorage = localStorage.getItem('mark') === MARK ? 'ok' : 'not kept';
  });
  await attempt('indexedDB', async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('stores', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('marks');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const done = (request) => new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    report.read.indexedDB = (await done(db.transaction('marks').objectStore('marks').get('mark'))) ?? null;
    await done(db.transaction('marks', 'readwrite').objectStore('marks').put(MARK, 'mark'));
    report.wrote.indexedDB = (await done(db.transaction('marks').objectStore('marks').get('mark'))) === MARK
      ? 'ok' : 'not kept';
  });
  await attempt('serviceWorker', async () => {
    const scopes = (await navigator.serviceWorker.getRegistrations()).map((r) => r.scope);
    report.read.serviceWorker = scopes.map((scope) => new URL(scope).pathname).sort().join(' ') || null;
    // Each start registers a scope of its own, so that what a start finds is what the last one
    // wrote.
    const registration = await navigator.serviceWorker.register('/damaged/sw.js',
      { scope: `/damaged/${MARK}/` });
    report.wrote.serviceWorker = registration.scope.endsWith(`/damaged/${MARK}/`) ? 'ok' : 'not kept';
  });
  await fetch('/damaged/report', { method: 'POST', body: JSON.stringify(report) });
})();
