// The transports of invoke messages. The ipc scheme comes first; once a fetch to it fails, this page
// uses the "ipc" script message handler for the rest of its life.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message__;

  let customSchemeFailed = false;

  function sendByMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customSchemeFailed },
      payload,
      __SHELL_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  // Every answer of the scheme is a refusal: the command's error as JSON, or a failure's text.
  function readBody(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    return contentType === 'application/json' ? response.json() : response.text();
  }

  function sendByScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Shell-Callback', String(callback));
    headers.set('Shell-Error', String(error));
    headers.set('Shell-Invoke-Key', invokeKey);
    // fetch would send a plain array as its comma-joined text; its numbers are the bytes meant.
    const body = Array.isArray(data) ? new Uint8Array(data) : data;
    fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body, headers }).then(
      (response) =>
        readBody(response).then((value) => window.__SHELL_INTERNALS__.runCallback(error, value)),
      (reason) => {
        console.warn(
          'The ipc scheme failed; this page sends its invoke messages by post message from now on.',
          reason,
        );
        customSchemeFailed = true;
        sendByMessage(message);
      },
    );
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', {
    value: (message) => {
      if (!customSchemeFailed) {
        sendByScheme(message);
      } else {
        sendByMessage(message);
      }
    },
  });
})();
