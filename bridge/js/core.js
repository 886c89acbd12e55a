// Callbacks, file URLs and invoke: the page-side half of the invoke protocol.
(function () {
  const internals = window.__SHELL_INTERNALS__;
  const callbacks = new Map();

  function define(name, value) {
    Object.defineProperty(internals, name, { value });
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once = false) {
    // An id still registered is drawn again: two calls under one id would settle each other's
    // promises (thousands in flight make that likely).
    let id;
    do {
      id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    } while (callbacks.has(id));
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
      return;
    }
    console.warn(
      `[shell] No callback is registered under id ${id}. This happens when the page was reloaded ` +
        'while a native operation was still running.',
    );
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return `${protocol}://localhost/${path}`;
  }

  // Messages sent before internals.ipc exists wait here, in order, until it does.
  const waiting = [];
  let polling = false;

  function flushWhenReady() {
    if (typeof internals.ipc !== 'function') {
      setTimeout(flushWhenReady, 50);
      return;
    }
    polling = false;
    while (waiting.length > 0) {
      internals.ipc(waiting.shift());
    }
  }

  function send(message) {
    if (typeof internals.ipc === 'function' && waiting.length === 0) {
      internals.ipc(message);
      return;
    }
    waiting.push(message);
    if (!polling) {
      polling = true;
      setTimeout(flushWhenReady, 50);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      send({ cmd, callback, error, payload, options });
    });
  }

  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('convertFileSrc', convertFileSrc);
  define('invoke', invoke);
})();
