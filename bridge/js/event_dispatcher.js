// Delivers a native event to the page's listeners of its name. Only a successful event listen fills
// the registry it reads.
(function () {
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: (event, ids) => {
      const registry = window.__internal_unstable_listeners_object_id__;
      const listeners = registry && registry[event.event];
      if (!listeners) {
        return;
      }
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          event.id = id;
          window.__SHELL_INTERNALS__.runCallback(listener.handlerId, event);
        }
      }
    },
  });
})();
