// Issues n invokes at once and waits for them. Answers are counted at the fetch the transport
// calls, apart from the promises. `shared` counts the callback ids two live registrations would
// share, which the bridge never draws: a promise under a shared id would be settled by another
// call's answer, or never.
window.floodInvokes = async (n, timeoutMs) => {
  const internals = window.__SHELL_INTERNALS__;
  const pageFetch = window.fetch;
  let responses = 0;
  let settled = 0;
  let last = performance.now();
  const counts = {};
  window.fetch = function (url, init) {
    const pending = pageFetch.call(this, url, init);
    if (String(url).startsWith('ipc:')) {
      pending.then(() => { responses++; last = performance.now(); }, () => {});
    }
    return pending;
  };
  const before = internals.callbacks.size;
  const began = performance.now();
  for (let i = 0; i < n; i++) {
    internals.invoke('plugin:window|set_title', {i})
        .then((value) => 'resolved ' + JSON.stringify(value), (reason) => String(reason))
        .then((answer) => {
          counts[answer] = (counts[answer] || 0) + 1;
          settled++;
          last = performance.now();
        });
  }
  const shared = 2 * n - (internals.callbacks.size - before);
  window.fetch = pageFetch;
  const start = performance.now();
  // Done when every promise settled, or every request was answered, all but the shared ones
  // settled and nothing moved for a second.
  while (settled < n && performance.now() - start < timeoutMs &&
         !(responses === n && settled >= n - shared && performance.now() - last > 1000)) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {n, responses, settled, shared, counts, left: internals.callbacks.size,
          ms: last - began};
};

// The fetch of the page as it loaded, before any script of the page wrapped it.
const originalFetch = window.fetch.bind(window);

// Sends n requests with a made-up invoke key, `batch` at a time, each batch once the one before has
// been dealt with: every request beyond the few the program holds must fail at once, none may get
// an answer. Returns what became of them.
window.floodWrongKeys = async (n, batch, held) => {
  const headers = {'Content-Type': 'application/json', 'Shell-Invoke-Key': 'not the key',
                   'Shell-Callback': '1', 'Shell-Error': '2'};
  const fates = {answered: 0, failed: 0};
  const began = performance.now();
  let sent = 0;
  while (sent < n) {
    const count = Math.min(batch, n - sent);
    for (let i = 0; i < count; i++) {
      originalFetch('ipc://localhost/plugin%3Awindow%7Cset_title',
                    {method: 'POST', headers, body: '{}'})
          .then(() => { fates.answered++; }, () => { fates.failed++; });
    }
    sent += count;
    const start = performance.now();
    while (fates.answered + fates.failed < sent - held && performance.now() - start < 10000) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    if (fates.answered + fates.failed < sent - held) break;
  }
  const ms = performance.now() - began;
  await new Promise((resolve) => setTimeout(resolve, 500));
  return {sent, answered: fates.answered, failed: fates.failed,
          held: sent - fates.answered - fates.failed, ms};
};
