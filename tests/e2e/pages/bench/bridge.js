// Measures the bridge from inside the page and posts the figures to /report. CONFIG and REFUSAL come
// from /bench/config.js; the floods from /shared/flood.js.
const internals = window.__SHELL_INTERNALS__;
const results = {wrong: []};

function refused(e) {
  if (String(e) !== REFUSAL && results.wrong.length < 5) results.wrong.push(String(e));
  return String(e) === REFUSAL;
}

async function invoke(payload) {
  try {
    await internals.invoke('plugin:window|set_title', payload);
    results.wrong.push('resolved');
  } catch (e) {
    refused(e);
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function summary(times) {
  const sorted = Float64Array.from(times).sort();
  return {n: times.length, p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99),
          min: sorted[0], max: sorted[sorted.length - 1]};
}

async function sequential(n, run) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await run();
    times.push(performance.now() - t);
  }
  return summary(times);
}

async function mark(name) {
  const r = await fetch('/mark?' + name, {cache: 'no-store'});
  return r.json();
}

// The concurrent invokes of shared/flood.js, with the refusal as the only right answer.
async function flood(n) {
  const f = await window.floodInvokes(n, CONFIG.floodTimeoutMs);
  for (const [answer, count] of Object.entries(f.counts)) {
    if (answer !== REFUSAL && results.wrong.length < 5) results.wrong.push(`${count}x ${answer}`);
  }
  return {n, responses: f.responses, settled: f.settled, refused: f.counts[REFUSAL] || 0,
          sharedIds: f.shared, ms: f.ms};
}

async function payloads() {
  const out = [];
  for (const [bytes, reps] of CONFIG.payloads) {
    const payload = {title: 'x'.repeat(bytes - 12)};  // the JSON text is `bytes` long
    const s = await sequential(reps, () => invoke(payload));
    out.push({bytes, reps, p50: s.p50, min: s.min, max: s.max,
              msPerMB: s.p50 / (bytes / 1048576)});
  }
  return out;
}

async function internalFetch() {
  return sequential(CONFIG.fetches, async () => {
    const r = await fetch('internal://localhost/');
    await r.arrayBuffer();
    if (r.status !== 200 && results.wrong.length < 5) results.wrong.push('status ' + r.status);
  });
}

async function main() {
  results.isolated = self.crossOriginIsolated;
  await invoke({title: 'x'});  // the first request sets up the scheme's connection
  results.scheme = await sequential(CONFIG.sequential, () => invoke({title: 'x'}));
  results.floodRss = {before: (await mark('before')).rss_kb};
  results.flood = await flood(CONFIG.flood);
  results.floodRss.after = (await mark('after')).rss_kb;
  await new Promise((resolve) => setTimeout(resolve, CONFIG.settleMs));
  results.floodRss.settled = (await mark('settled')).rss_kb;
  results.payloads = await payloads();
  results.wrongRss = {before: (await mark('wrong-before')).rss_kb};
  const w = await window.floodWrongKeys(CONFIG.wrongKeys, CONFIG.wrongBatch, CONFIG.held);
  results.wrongKeys = {n: w.sent, answered: w.answered, ended: w.failed, ms: w.ms};
  await new Promise((resolve) => setTimeout(resolve, CONFIG.settleMs));
  results.wrongRss.after = (await mark('wrong-after')).rss_kb;
  results.internal = await internalFetch();

  // A fetch of the ipc scheme that fails moves the page to post messages for good.
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    if (String(url).startsWith('ipc:')) return Promise.reject(new TypeError('blocked for the benchmark'));
    return realFetch.call(this, url, init);
  };
  await invoke({title: 'x'});
  window.fetch = realFetch;
  results.message = await sequential(CONFIG.sequential, () => invoke({title: 'x'}));
}

main().catch((e) => { results.error = String(e && e.stack || e); })
  .then(() => fetch('/report', {method: 'POST', body: JSON.stringify(results)}));
