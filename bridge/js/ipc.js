// window.ipc: the page's only way into the "ipc" script message handler. Frozen and defined by value,
// so page scripts can neither replace it nor add to it.
(function () {
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => window.webkit.messageHandlers.ipc.postMessage(message),
    }),
  });
})();
