// The page scripts' logic that no real page can reach: invokes waiting for internals.ipc, the
// serialiser's conversions and the scheme transport's reading of answers. Run with node:
//   node bridge_page_scripts_test.js <bridge/js directory>
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const dir = process.argv[2];

// Fills value slots the way the native side does: JSON.parse of a single-quoted JSON text.
function script(name, values = {}, raw = {}) {
  let text = fs.readFileSync(path.join(dir, name + '.js'), 'utf8');
  for (const [slot, value] of Object.entries(values)) {
    const literal = JSON.stringify(value).replace(/[\\']/g, (c) => '\\' + c);
    text = text.split(`__TEMPLATE_${slot}__`).join(`JSON.parse('${literal}')`);
  }
  for (const [slot, value] of Object.entries(raw)) text = text.split(`__RAW_${slot}__`).join(value);
  return text;
}

// Runs scripts in this realm, so their objects compare and test like the test's own, with the
// given names standing in for the page's globals.
function page(globals = {}) {
  const window = {
    crypto: require('node:crypto').webcrypto,
    __SHELL_INTERNALS__: { plugins: {} },
  };
  const names = ['window', ...Object.keys(globals)];
  const values = [window, ...Object.values(globals)];
  return { window, run: (text) => new Function(...names, 'return ' + text)(...values) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('invokes sent before ipc exists wait for it and go in order', async () => {
  const { window, run } = page();
  run('(() => {' + script('core') + '})()');
  const internals = window.__SHELL_INTERNALS__;
  internals.invoke('first');
  internals.invoke('second', { n: 2 });
  const sent = [];
  await sleep(30);
  internals.ipc = (message) => sent.push(message);
  assert.deepEqual(sent, []);
  await sleep(80);
  assert.deepEqual(
    sent.map((m) => [m.cmd, m.payload]),
    [
      ['first', {}],
      ['second', { n: 2 }],
    ],
  );
  internals.invoke('third');
  assert.equal(sent.length, 3, 'sent at once once ipc exists');
  const [message] = sent;
  assert.notEqual(message.callback, message.error);
  assert.ok(internals.callbacks.has(message.callback) && internals.callbacks.has(message.error));
});

test('the serialiser keeps binary data and converts what JSON cannot hold', () => {
  const { run } = page();
  const processIpcMessage = run('(' + script('process_ipc_message') + ')');
  for (const binary of [new ArrayBuffer(2), new Uint8Array([1]), new Float32Array(1), [1, 2]]) {
    const { contentType, data } = processIpcMessage(binary);
    assert.equal(contentType, 'application/octet-stream');
    assert.equal(data, binary);
  }
  const value = {
    map: new Map([['a', 1]]),
    bytes: new Uint8Array([7, 8]),
    buffer: new Uint8Array([9]).buffer,
    custom: { __SHELL_TO_IPC_KEY__: () => '__CHANNEL__:5' },
  };
  const { contentType, data } = processIpcMessage(value);
  assert.equal(contentType, 'application/json');
  assert.deepEqual(JSON.parse(data), {
    map: { a: 1 },
    bytes: [7, 8],
    buffer: [9],
    custom: '__CHANNEL__:5',
  });
});

test('the scheme transport reads answers by Shell-Response and content type', async () => {
  const answers = [];
  const requests = [];
  let respond;
  const fetch = (url, init) => {
    requests.push({ url, init });
    return respond();
  };
  const { window, run } = page({ fetch });
  window.__SHELL_INTERNALS__.runCallback = (id, value) => answers.push([id, value]);
  window.ipc = { postMessage: (text) => answers.push(['posted', JSON.parse(text)]) };
  run(
    '(() => {' +
      script(
      'transport',
      { invoke_key: 'key' },
      { process_ipc_message: script('process_ipc_message') },
    ) +
      '})()',
  );
  const post = window.__SHELL_INTERNALS__.postMessage;
  const reply = (headers, body) => () =>
    Promise.resolve(new Response(body, { status: 200, headers }));

  respond = reply({ 'Shell-Response': 'ok', 'Content-Type': 'application/json' }, '{"a":1}');
  post({ cmd: 'x', callback: 1, error: 2, payload: [1, 2] });
  respond = reply({ 'Content-Type': 'text/plain' }, 'failure text');
  post({ cmd: 'x', callback: 3, error: 4, payload: {} });
  respond = reply({ 'Shell-Response': 'ok', 'Content-Type': 'application/octet-stream' }, 'ab');
  post({ cmd: 'x', callback: 5, error: 6, payload: {} });
  await sleep(20);
  assert.deepEqual(answers.slice(0, 2), [
    [1, { a: 1 }],
    [4, 'failure text'],
  ]);
  assert.equal(answers[2][0], 5);
  assert.deepEqual([...new Uint8Array(answers[2][1])], [97, 98]);
  // A plain array goes as the bytes it lists.
  assert.deepEqual([...requests[0].init.body], [1, 2]);
  assert.equal(requests[0].init.headers.get('Content-Type'), 'application/octet-stream');

  // After a failed fetch every message goes by post message, marked as such.
  respond = () => Promise.reject(new TypeError('blocked'));
  const warn = console.warn;
  console.warn = () => {};
  post({ cmd: 'y', callback: 7, error: 8, payload: { p: 1 }, options: { headers: { h: 'v' } } });
  await sleep(20);
  console.warn = warn;
  post({ cmd: 'z', callback: 9, error: 10, payload: {} });
  assert.equal(requests.length, 4);
  const posted = answers.filter(([id]) => id === 'posted').map(([, body]) => body);
  assert.deepEqual(posted, [
    {
      cmd: 'y',
      callback: 7,
      error: 8,
      options: { headers: { h: 'v' }, customProtocolIpcBlocked: true },
      payload: { p: 1 },
      __SHELL_INVOKE_KEY__: 'key',
    },
    {
      cmd: 'z',
      callback: 9,
      error: 10,
      options: { customProtocolIpcBlocked: true },
      payload: {},
      __SHELL_INVOKE_KEY__: 'key',
    },
  ]);
});
