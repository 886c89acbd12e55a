// The page scripts' logic that no real page can reach: invokes waiting for internals.ipc, the
// serialiser's conversions and the scheme transport's reading of answers; and the scripts as the
// program fills them, read back by a real JavaScript engine. Run with node:
//   node bridge_page_scripts_test.js <bridge/js directory> <print_page_scripts executable>
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const [dir, printer] = process.argv.slice(2);

// The scripts the program gives a web view with these settings, in its order, filled by the
// program's own code.
function pageScripts(settings) {
  const given = { window_label: 'main', webview_label: 'main', ...settings };
  return JSON.parse(execFileSync(printer, [JSON.stringify(given)], { encoding: 'utf8' }));
}
const TRANSPORT = 2;

// A script the program embeds as it is; one with slots must come from pageScripts.
function source(name) {
  const text = fs.readFileSync(path.join(dir, name + '.js'), 'utf8');
  assert.doesNotMatch(text, /__(TEMPLATE|RAW)_/, `${name}.js has slots to fill`);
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

// Polls until the condition holds, failing at a deadline far beyond any poll interval of the
// scripts, so that a loaded machine only makes the test slower.
async function until(condition, what) {
  const deadline = Date.now() + 10000;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail('timed out waiting for ' + what);
    await sleep(5);
  }
}

test('invokes sent before ipc exists wait for it and go in order', async () => {
  const { window, run } = page();
  run('(() => {' + source('core') + '})()');
  const internals = window.__SHELL_INTERNALS__;
  internals.invoke('first');
  internals.invoke('second', { n: 2 });
  const sent = [];
  await sleep(30);
  internals.ipc = (message) => sent.push(message);
  assert.deepEqual(sent, []);
  await until(() => sent.length >= 2, 'the waiting invokes');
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
  const processIpcMessage = run('(' + source('process_ipc_message') + ')');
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

test('the scheme transport hands each answer, by its content type, to the error callback', async () => {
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
  run('(() => {' + pageScripts({ invoke_key: 'key' })[TRANSPORT] + '})()');
  const post = window.__SHELL_INTERNALS__.postMessage;
  const reply = (headers, body) => () =>
    Promise.resolve(new Response(body, { status: 200, headers }));

  respond = reply({ 'Shell-Response': 'error', 'Content-Type': 'application/json' }, '{"a":1}');
  post({ cmd: 'x', callback: 1, error: 2, payload: [1, 2] });
  respond = reply({ 'Content-Type': 'text/plain' }, 'failure text');
  post({ cmd: 'x', callback: 3, error: 4, payload: {} });
  await until(() => answers.length >= 2, 'the two answers');
  assert.deepEqual(answers.slice(0, 2), [
    [2, { a: 1 }],
    [4, 'failure text'],
  ]);
  // A plain array goes as the bytes it lists.
  assert.deepEqual([...requests[0].init.body], [1, 2]);
  assert.equal(requests[0].init.headers.get('Content-Type'), 'application/octet-stream');

  // After a failed fetch every message goes by post message, marked as such.
  respond = () => Promise.reject(new TypeError('blocked'));
  const warn = console.warn;
  console.warn = () => {};
  post({ cmd: 'y', callback: 7, error: 8, payload: { p: 1 }, options: { headers: { h: 'v' } } });
  await until(() => answers.some(([id]) => id === 'posted'), 'the failed fetch to be posted');
  console.warn = warn;
  post({ cmd: 'z', callback: 9, error: 10, payload: {} });
  assert.equal(requests.length, 3);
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

test('the page reads back the key and labels the program filled in, however awkward', () => {
  // The key travels in a header too, so it stays printable; the labels need not.
  const key = 'k\'"\\ </script>\')+alert(1)+(\'';
  const labels = {
    window_label: 'win\'dow \\ "x"\n\u2029',
    webview_label: '</script>caf\u00e9 \u2028\u{1F600}',
  };
  const requests = [];
  const fetch = (url, init) => {
    requests.push({ url, init });
    return new Promise(() => {});
  };
  const document = { addEventListener() {} };
  const { window, run } = page({ fetch, document });
  for (const script of pageScripts({ invoke_key: key, ...labels })) {
    run('(() => {' + script + '})()');
  }
  const internals = window.__SHELL_INTERNALS__;
  assert.equal(internals.metadata.currentWindow.label, labels.window_label);
  assert.equal(internals.metadata.currentWebview.label, labels.webview_label);
  internals.invoke('greet', { n: 1 });
  assert.equal(requests.length, 1, 'ipc exists once the scripts ran, so the invoke goes at once');
  assert.equal(requests[0].url, 'ipc://localhost/greet');
  assert.equal(requests[0].init.headers.get('Shell-Invoke-Key'), key);
});
