// The event group's page-side part: dropping a listener is local to the page. Runs wrapped in a
// function of its own.
Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
  value: {
    unregisterListener(event, eventId) {
      const registry = window.__internal_unstable_listeners_object_id__;
      const listeners = registry && registry[event];
      const listener = listeners && listeners[eventId];
      if (!listener) {
        return;
      }
      delete listeners[eventId];
      window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId);
    },
  },
});
