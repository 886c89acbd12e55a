// The entry of every invoke message. Under the direct pattern a message goes straight to the
// transports; there is no isolation frame in between.
(function () {
  const internals = window.__SHELL_INTERNALS__;
  Object.defineProperty(internals, 'ipc', {
    value: Object.freeze(function ipc(message) {
      internals.postMessage(message);
    }),
  });
})();
