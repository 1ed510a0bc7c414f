// Game files through the game scheme against the same bytes over loopback HTTP, in the real window
// under a window manager: one page fetches each case alternately from both, read either as a stream
// (every chunk of response.body taken and counted) or whole (arrayBuffer()). While each load runs, the
// page sends a gpu_info command every 20 ms and counts its animation frames, and the bench samples the
// program's resident memory; both loads of a pair are watched the same way. The table gives medians
// over the rounds: the times, the game-to-HTTP speed (above 1: the game scheme is faster), the commands'
// p99 and longest latency, the frames per second, and the largest growth of the program's memory. A
// second table gives the first page load of fresh launches: from the launch to the page's first report,
// and the page's own time to its load event.
//
//   TVL_PROGRAM=build/release/src/app/Tarvello NODE_PATH=/usr/share/nodejs node bench/bench_game_scheme_http.mjs
//
// TVL_BENCH_ROUNDS (default 5) sets the timed rounds of each case and the launches for the first page
// load. TVL_BENCH_CASES picks cases by name, comma-separated, each alone (both ways of reading) or as
// name:way with way stream or whole, e.g. 300m:stream,300m:whole. Cases: many-4k (300 files of
// 4 KiB), 32m, 64m-1, 64m, 64m+1, 128m, 200m, 300m; the default is every case but 64m and 128m.
import { createServer } from 'node:http';
import { createReadStream, mkdirSync, openSync, readFileSync, statSync, writeSync, closeSync } from 'node:fs';
import { join, normalize } from 'node:path';
import {
  launch, makeGame, makeHome, onCleanup, programWindow, reporterScript, run, startDisplay, startReporter, startScene, step,
  waitFor,
} from '../tests/e2e/harness.mjs';

const MIB = 1024 * 1024;
const ROUNDS = Number(process.env.TVL_BENCH_ROUNDS ?? '5');
const CASES = {
  'many-4k': { count: 300, size: 4096 },
  '32m': { count: 1, size: 32 * MIB },
  '64m-1': { count: 1, size: 64 * MIB - 1 },
  '64m': { count: 1, size: 64 * MIB },
  '64m+1': { count: 1, size: 64 * MIB + 1 },
  '128m': { count: 1, size: 128 * MIB },
  '200m': { count: 1, size: 200 * MIB },
  '300m': { count: 1, size: 300 * MIB },
};
const WAYS = ['stream', 'whole'];
const filesOf = (name) => Array.from({ length: CASES[name].count }, (_, i) => `${name}/${i}.bin`);

// Each chosen case with its way of reading, in the order given.
const chosen = (process.env.TVL_BENCH_CASES ?? 'many-4k,32m,64m-1,64m+1,200m,300m').split(',').flatMap((entry) => {
  const [name, way] = entry.split(':');
  if (!CASES[name]) throw new Error(`no bench case "${name}" (cases: ${Object.keys(CASES).join(', ')})`);
  if (way !== undefined && !WAYS.includes(way)) throw new Error(`no way of reading "${way}" in "${entry}" (ways: ${WAYS.join(', ')})`);
  return (way ? [way] : WAYS).map((w) => ({ name, way: w }));
});

// Bytes that do not compress to nothing, written in 1 MiB blocks so that the script stays small.
function writeFileOfSize(path, size) {
  mkdirSync(join(path, '..'), { recursive: true });
  const block = Buffer.alloc(Math.min(size, MIB));
  for (let i = 0; i < block.length; i += 1) block[i] = (i * 31 + (i >> 8)) & 0xff;
  const fd = openSync(path, 'w');
  for (let written = 0; written < size; written += block.length) writeSync(fd, block, 0, Math.min(block.length, size - written));
  closeSync(fd);
}

// A plain static server of the folder with CORS, as a game would be served from a local web server.
async function startStaticServer(folder) {
  const server = createServer((request, response) => {
    const path = normalize(join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    let size;
    try { size = statSync(path).size; } catch { response.writeHead(404).end(); return; }
    response.writeHead(200, {
      'Content-Type': 'application/octet-stream', 'Content-Length': size,
      'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store',
    });
    createReadStream(path).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return `http://127.0.0.1:${server.address().port}/`;
}

// The page reports once it has loaded (with its own time to the load event and whether it is shown),
// then loads what it is told while it watches itself: commands still unanswered when the load ends are
// waited for, so a command held up by the load counts with its whole wait.
const PAGE_SCRIPT = `
const READS = {
  async stream(response) {
    const reader = response.body.getReader();
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return length;
      length += value.byteLength;
    }
  },
  async whole(response) { return (await response.arrayBuffer()).byteLength; },
};
async function watched(load) {
  const latencies = [];
  const answers = [];
  const commands = setInterval(() => {
    const sent = performance.now();
    answers.push(window.__TVL_IPC__.invoke('gpu_info', {}).then(() => { latencies.push(performance.now() - sent); }));
  }, 20);
  let frames = 0;
  let loading = true;
  const frame = () => { if (!loading) return; frames += 1; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const started = performance.now();
  const result = await load();
  const ms = performance.now() - started;
  loading = false;
  clearInterval(commands);
  await Promise.all(answers);
  return { result, ms, fps: (frames * 1000) / ms, latencies };
}
onInstruction(async ({ id, base, files, size, way }) => {
  try {
    const { result: lengths, ms, fps, latencies } = await watched(() => Promise.all(files.map(async (file) =>
      READS[way](await fetch(base + file + '?n=' + id, { cache: 'no-store' })))));
    const wrong = lengths.filter((length) => length !== size).length;
    await report({ kind: 'done-' + id, ms, fps, latencies, wrong });
  } catch (error) {
    await report({ kind: 'done-' + id, failure: String(error && error.stack || error) });
  }
});
addEventListener('load', () => report({ kind: 'ready', loadMs: performance.now(), visibility: document.visibilityState }));
`;

const pageFiles = (reporter) => ({
  'index.html': `<!doctype html><title>bench</title><script>${reporterScript(reporter.url)}${PAGE_SCRIPT}</script>`,
});

function residentKiB(pid) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return match ? Number(match[1]) : 0;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, fraction) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(sorted.length * fraction) - 1)] ?? 0;
};
const pair = (game, http, digits = 0) => `${game.toFixed(digits)} / ${http.toFixed(digits)}`;

// The page's first report, and that the window is shown under the window manager: a hidden page gets
// no animation frames.
async function launchVisible(display, home, reporter, www) {
  const launched = Date.now();
  const program = launch(home, display, [], { TVL_WWW: www });
  const ready = await reporter.next('ready');
  if (ready.visibility !== 'visible') throw new Error(`the page is ${ready.visibility}, not visible`);
  await waitFor('the program window shown', () => programWindow(display), 10000);
  return { program, firstReportMs: ready.receivedAt - launched, loadMs: ready.loadMs };
}

await run({
  async 'first page load of a fresh launch'() {
    const display = await startDisplay();
    const rows = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const home = makeHome();
      const reporter = await startReporter();
      const { program, firstReportMs, loadMs } = await launchVisible(display, home, reporter, makeGame(home, pageFiles(reporter)));
      rows.push({ firstReportMs, loadMs });
      program.child.kill('SIGTERM');
      await program.exited;
    }
    const row = {
      launches: ROUNDS,
      'launch to first report ms (median)': Math.round(median(rows.map((r) => r.firstReportMs))),
      'page load event ms (median)': Math.round(median(rows.map((r) => r.loadMs))),
      'launch to first report runs ms': rows.map((r) => r.firstReportMs).join(' '),
    };
    step(JSON.stringify(row));
    console.table([row]);
  },

  async 'game scheme against loopback HTTP'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, pageFiles(reporter));
    for (const name of new Set(chosen.map((c) => c.name))) for (const file of filesOf(name)) writeFileOfSize(join(www, file), CASES[name].size);
    step('files written');
    const httpBase = await startStaticServer(www);
    const { program } = await launchVisible(display, home, reporter, www);
    let id = 0;
    const loadOnce = async (base, name, way) => {
      id += 1;
      const before = residentKiB(program.child.pid);
      let peak = before;
      const sampler = setInterval(() => { peak = Math.max(peak, residentKiB(program.child.pid)); }, 10);
      reporter.send({ id, base, files: filesOf(name), size: CASES[name].size, way });
      const done = await reporter.next(`done-${id}`, 300000).finally(() => clearInterval(sampler));
      if (done.failure) throw new Error(`the ${name} ${way} load from ${base} failed: ${done.failure}`);
      if (done.wrong) throw new Error(`${done.wrong} of the ${name} ${way} fetches from ${base} gave the wrong length`);
      return {
        ms: done.ms, fps: done.fps, growthMiB: (peak - before) / 1024,
        p99: percentile(done.latencies, 0.99), max: percentile(done.latencies, 1),
      };
    };
    const rows = [];
    for (const { name, way } of chosen) {
      // One untimed round each, so that both sides start warm.
      await loadOnce('game://localhost/', name, way);
      await loadOnce(httpBase, name, way);
      const game = [];
      const http = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        game.push(await loadOnce('game://localhost/', name, way));
        http.push(await loadOnce(httpBase, name, way));
      }
      const mid = (runs, key) => median(runs.map((r) => r[key]));
      const row = {
        case: name, way,
        'game ms': Math.round(mid(game, 'ms')), 'http ms': Math.round(mid(http, 'ms')),
        'game/http speed': (mid(http, 'ms') / mid(game, 'ms')).toFixed(2),
        'cmd p99 ms game / http': pair(mid(game, 'p99'), mid(http, 'p99')),
        'cmd max ms game / http': pair(mid(game, 'max'), mid(http, 'max')),
        'fps game / http': pair(mid(game, 'fps'), mid(http, 'fps')),
        'RSS growth MiB (max) game / http': pair(Math.max(...game.map((r) => r.growthMiB)), Math.max(...http.map((r) => r.growthMiB))),
      };
      rows.push(row);
      step(JSON.stringify({ ...row, 'game runs ms': game.map((r) => Math.round(r.ms)), 'http runs ms': http.map((r) => Math.round(r.ms)) }));
    }
    console.table(rows);
  },
});
