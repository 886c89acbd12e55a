// The path group's constants for this system. Runs wrapped in a function of its own.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: { sep: '/', delimiter: ':' },
});
