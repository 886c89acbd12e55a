// Marks the page as hosted by the desktop shell and creates the internals object that the later
// bridge scripts fill in.
(function () {
  Object.defineProperty(window, 'isAppShell', { value: true });
  if (!window.__SHELL_INTERNALS__) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } });
  }
})();
