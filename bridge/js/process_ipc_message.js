// Turns an invoke payload (or a whole post-message body) into a content type and the data to send.
// Binary data travels as it is; everything else as JSON, with the few types JSON cannot hold
// converted on the way.
function processIpcMessage(message) {
  if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
    return { contentType: 'application/octet-stream', data: message };
  }
  const data = JSON.stringify(message, (_key, value) => {
    if (value instanceof Map) {
      return Object.fromEntries(value.entries());
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (
      value !== null &&
      typeof value === 'object' &&
      typeof value.__SHELL_TO_IPC_KEY__ === 'function'
    ) {
      return value.__SHELL_TO_IPC_KEY__();
    }
    return value;
  });
  return { contentType: 'application/json', data };
}
