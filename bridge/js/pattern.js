// The bridge pattern the page runs under, for scripts that need to know it.
(function () {
  function deepFreeze(object) {
    for (const value of Object.values(object)) {
      if (value !== null && typeof value === 'object') {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window.__SHELL_INTERNALS__, '__SHELL_PATTERN__', {
    value: deepFreeze({ pattern: __TEMPLATE_pattern__ }),
  });
})();
