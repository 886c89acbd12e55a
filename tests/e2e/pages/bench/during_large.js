// Small requests to the ipc scheme, one after the other, while one large request is in flight;
// posts their times to /report. CONFIG comes from /bench/config.js.
let key = 'none';

async function post(body) {
  const headers = {'Content-Type': 'application/json', 'Shell-Invoke-Key': key,
                   'Shell-Callback': '1', 'Shell-Error': '2'};
  const response = await fetch('ipc://localhost/plugin%3Awindow%7Cset_title',
                               {method: 'POST', headers, body});
  return response.headers.get('Shell-Response');
}

async function main() {
  // The bare reference has no bridge: its refusal needs no key.
  if (window.__SHELL_INTERNALS__) key = await window.invokeKey();
  await post('{}');
  const [bytes, reps] = CONFIG.large;
  const large = JSON.stringify({title: 'x'.repeat(bytes - 12)});
  const times = [];
  let wrong = 0;
  for (let r = 0; r < reps; r++) {
    let done = false;
    const pending = post(large).then((answer) => { done = true; if (answer !== 'error') wrong++; });
    while (!done) {
      const t = performance.now();
      if (await post('{"title":"x"}') !== 'error') wrong++;
      times.push(performance.now() - t);
    }
    await pending;
  }
  times.sort((a, b) => a - b);
  return {bytes, reps, n: times.length, wrong, p50: times[Math.floor(times.length / 2)],
          max: times[times.length - 1]};
}

main().catch((e) => ({error: String(e)}))
  .then((r) => fetch('/report', {method: 'POST', body: JSON.stringify(r)}));
