// The bridge's invoke key as any script of the page can read it: from the headers of the bridge's
// own requests to the ipc scheme. seenKeys holds every key seen; invokeKey() has the bridge send a
// request and returns the key it carried.
(() => {
  const pageFetch = window.fetch.bind(window);
  window.seenKeys = [];
  window.fetch = (url, init) => {
    if (String(url).startsWith('ipc:') && init && init.headers) {
      const key = new Headers(init.headers).get('Shell-Invoke-Key');
      if (key !== null) window.seenKeys.push(key);
    }
    return pageFetch(url, init);
  };
  window.invokeKey = async () => {
    await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', {}).catch(() => {});
    return window.seenKeys[window.seenKeys.length - 1];
  };
})();
