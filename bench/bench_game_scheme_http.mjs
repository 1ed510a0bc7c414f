// Game files through the game scheme against the same bytes over loopback HTTP (a static server with
// CORS), in the real window under a window manager: the game's page loads each case alternately from
// both, the same way each time. While each load runs, the top page sends a gpu_info command every
// 20 ms and counts its animation frames, and the bench notes the peak memory of the program and of the
// page's process; both loads of a pair are watched the same way. A second table gives the first page
// load of fresh launches: from the launch to the page's first report, and the page's own time to its
// load event.
//
//   TVL_BENCH_ROUNDS=3 TVL_PROGRAM=build/release/src/app/Tarvello NODE_PATH=/usr/share/nodejs \
//     node bench/bench_game_scheme_http.mjs
//
// TVL_BENCH_ROUNDS (default 5): the timed rounds of each row, after one untimed round of each side,
// and the launches for the first page load. TVL_BENCH_LIMIT_S (default 60): a load still running after
// this long is aborted, not repeated, and shown as "over N s" with what was seen until then.
// TVL_BENCH_CASES: cases by name, comma-separated, each alone (its default ways) or as name:way, e.g.
// 300m:xhr-arraybuffer,300m:whole.
//
// Ways of reading, of any sized case: stream (the top page's fetch, every chunk of response.body
// taken), whole (the top page's fetch and arrayBuffer()), xhr-arraybuffer, xhr-blob, xhr-text
// (XMLHttpRequest in the top page with that responseType), xhr-phaser (Phaser's loader: an
// arraybuffer XMLHttpRequest opened with an empty user and password, counting its progress events),
// xhr-sync (a synchronous XMLHttpRequest of text: the page is held until it ends), three-loader
// (three.js's FileLoader: each chunk of the body counted for a progress callback and passed on through a
// stream of its own, which a new Response takes whole), frame-whole and worker-whole (fetch and
// arrayBuffer() in a game:// frame of the top page, or in a dedicated worker of game://worker.js; over
// HTTP they fetch the server's address).
// Sized cases: many-4k (300 files of 4 KiB at once), 32m, 64m-1, 64m, 64m+1, 100m, 128m, 200m, 300m,
// 64x8m (64 files of 8 MiB at once). Special cases, each with its own way:
//   late-3x64m   three 64 MiB files fetched at once, then each body read whole one after another;
//   unread-300m  a 300 MiB body never read: the figures are those of the 5 s after the response, and
//                the time is the time to the response;
//   head-300m    HEAD of a 300 MiB file, then the body the page is given taken whole: the time is
//                until answered; the notes give the body's time and length, and how many bytes were
//                served (the game: what the program read from files, /proc/PID/io rchar; HTTP: what
//                the server sent) until 1 s after.
// The default: many-4k (stream, whole, xhr-arraybuffer), 32m, 100m and 300m (every way, but xhr-sync at
// 300m), 64m-1 and
// 64m+1 (stream, whole: either side of 64 MiB, where the time must not jump), 200m (stream, whole),
// 64x8m (whole), and the special cases.
//
// Columns, medians over the rounds, "game / http" where two: the load's time; the game's time as a
// multiple of HTTP's (below 1: the game scheme is faster); the commands' p99 and longest latency; the
// top page's frames per second; the program's resident memory growth (the largest of the rounds: its
// VmHWM after the load, reset through /proc/PID/clear_refs before it, less its VmRSS before); the same
// for the page's process (the WebKitWebProcess child of the program), whose peak in all is in brackets.
// A dash: no command was answered, or a load was too short (under 250 ms) for its frames to tell.
import { createServer } from 'node:http';
import { createReadStream, mkdirSync, openSync, readFileSync, readdirSync, statSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, normalize } from 'node:path';
import {
  launch, makeGame, makeHome, onCleanup, programWindow, run, sleep, startDisplay, startReporter, startScene, step, waitFor,
} from '../tests/e2e/harness.mjs';
import { UNREAD_WINDOW_MS, gameFiles } from './bench_game_scheme_pages.mjs';

const MIB = 1024 * 1024;
const ROUNDS = Number(process.env.TVL_BENCH_ROUNDS ?? '5');
const LIMIT_S = Number(process.env.TVL_BENCH_LIMIT_S ?? '60');
const TOP_FETCH = ['stream', 'whole'];
const READERS = [...TOP_FETCH, 'xhr-arraybuffer', 'xhr-blob', 'xhr-text', 'xhr-phaser', 'xhr-sync', 'three-loader', 'frame-whole', 'worker-whole'];
// `ways` are a case's default; a sized case can be read by every reader, a special case only its own way.
const sized = (count, size, ways) => ({ count, size, ways, allowed: READERS });
const special = (count, size, way, folder) => ({ count, size, ways: [way], allowed: [way], folder });
const CASES = {
  'many-4k': sized(300, 4096, [...TOP_FETCH, 'xhr-arraybuffer']),
  '32m': sized(1, 32 * MIB, READERS),
  '64m-1': sized(1, 64 * MIB - 1, TOP_FETCH),
  '64m': sized(1, 64 * MIB, TOP_FETCH),
  '64m+1': sized(1, 64 * MIB + 1, TOP_FETCH),
  '100m': sized(1, 100 * MIB, READERS),
  '128m': sized(1, 128 * MIB, TOP_FETCH),
  '200m': sized(1, 200 * MIB, TOP_FETCH),
  // The engine's synchronous request over HTTP gives an empty body at this size.
  '300m': sized(1, 300 * MIB, READERS.filter((way) => way !== 'xhr-sync')),
  '64x8m': sized(64, 8 * MIB, ['whole']),
  'late-3x64m': special(3, 64 * MIB, 'late'),
  'unread-300m': special(1, 300 * MIB, 'unread', '300m'),
  'head-300m': special(1, 300 * MIB, 'head', '300m'),
};
const DEFAULT_CASES = 'many-4k,32m,64m-1,64m+1,100m,200m,300m,64x8m,late-3x64m,unread-300m,head-300m';
const filesOf = (name) => Array.from({ length: CASES[name].count }, (_, i) => `${CASES[name].folder ?? name}/${i}.bin`);

// Each chosen case with its way of reading, in the order given.
const chosen = (process.env.TVL_BENCH_CASES ?? DEFAULT_CASES).split(',').flatMap((entry) => {
  const [name, way] = entry.split(':');
  const found = CASES[name];
  if (!found) throw new Error(`no bench case "${name}" (cases: ${Object.keys(CASES).join(', ')})`);
  if (way !== undefined && !found.allowed.includes(way)) throw new Error(`no way of reading "${way}" in "${entry}" (ways: ${found.allowed.join(', ')})`);
  return (way ? [way] : found.ways).map((w) => ({ name, way: w }));
});

// Printable ASCII, so that XMLHttpRequest's text has a character for each byte, and that does not
// compress to nothing; written in 1 MiB blocks so that the script stays small.
function writeFileOfSize(path, size) {
  mkdirSync(join(path, '..'), { recursive: true });
  const block = Buffer.alloc(Math.min(size, MIB));
  for (let i = 0; i < block.length; i += 1) block[i] = 0x20 + ((i * 31 + (i >> 8)) % 95);
  const fd = openSync(path, 'w');
  for (let written = 0; written < size; written += block.length) writeSync(fd, block, 0, Math.min(block.length, size - written));
  closeSync(fd);
}

// A plain static server of the folder with CORS, as a game would be served from a local web server;
// it counts the body bytes it sends.
async function startStaticServer(folder) {
  let sent = 0;
  const server = createServer((request, response) => {
    const path = normalize(join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    let size;
    try { size = statSync(path).size; } catch { response.writeHead(404).end(); return; }
    response.writeHead(200, {
      'Content-Type': 'application/octet-stream', 'Content-Length': size,
      'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store',
    });
    if (request.method === 'HEAD') { response.end(); return; }
    createReadStream(path).on('data', (chunk) => { sent += chunk.length; }).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { base: `http://127.0.0.1:${server.address().port}/`, sentBytes: () => sent };
}

const statusKiB = (pid, field) => {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  if (!match) throw new Error(`no ${field} in /proc/${pid}/status`);
  return Number(match[1]);
};
// The peak resident memory starts again from the current one; that current one, in KiB.
function restartPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return statusKiB(pid, 'VmRSS');
}
const bytesRead = (pid) => Number(readFileSync(`/proc/${pid}/io`, 'utf8').match(/^rchar: (\d+)/m)[1]);

// The program's one WebKitWebProcess child (the page's process).
function pageProcess(programPid) {
  const children = readdirSync(`/proc/${programPid}/task`).flatMap((task) =>
    readFileSync(`/proc/${programPid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean));
  const pages = children.filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
  if (pages.length !== 1) throw new Error(`the program has ${pages.length} page processes (children ${children.join(' ')}), not one`);
  return Number(pages[0]);
}

const median = (values) => {
  const known = values.filter((value) => value !== null && value !== undefined).sort((a, b) => a - b);
  return known.length ? known[Math.floor(known.length / 2)] : null;
};
// No figure (a dash) where no command was answered, or a load too short for frames to tell.
const percentile = (values, fraction) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(sorted.length * fraction) - 1)] ?? null;
};
const SHORTEST_FOR_FPS_MS = 250;
const shown = (value, digits) => (value === null || value === undefined ? '-' : value.toFixed(digits));
const pair = (game, http, digits = 0) => `${shown(game, digits)} / ${shown(http, digits)}`;
const loadAverage = () => loadavg().map((value) => value.toFixed(2)).join(' ');

function markdownTable(rows) {
  const columns = Object.keys(rows[0]);
  return [columns, columns.map(() => '---'), ...rows.map((row) => columns.map((column) => row[column]))]
    .map((cells) => `| ${cells.join(' | ')} |`).join('\n');
}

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

// Each loaded file must be the one asked for and, but for a HEAD's body, whole.
function checkResults(done, urls, size, what) {
  if (done.failure) throw new Error(`${what} failed: ${done.failure}`);
  if (done.cut) return;
  const wrong = done.results.filter((result, i) => result.url !== urls[i] || (done.way !== 'head' && result.length !== size));
  if (done.results.length !== urls.length || wrong.length) {
    throw new Error(`${what}: ${wrong.length} of ${done.results.length} files (of ${urls.length}) were not the right file whole ` +
      `(${size} bytes): ${JSON.stringify(wrong.slice(0, 3))}`);
  }
}

// One side of a row: the figures of a load, or of its first load that ran into the limit.
function summary(runs) {
  const cut = runs.find((r) => r.cut);
  const mid = (key) => (cut ? cut[key] : median(runs.map((r) => r[key])));
  return {
    cut: Boolean(cut), ms: mid('ms'), p99: mid('p99'), max: mid('max'), answeredMs: mid('answeredMs'), progressed: mid('progressed'),
    fps: runs.some((r) => r.fps === null) ? null : mid('fps'),
    bodyMs: mid('bodyMs'), bodyBytes: mid('bodyBytes'), servedMiB: mid('servedMiB'),
    programMiB: Math.max(...runs.map((r) => r.programMiB)), pageMiB: Math.max(...runs.map((r) => r.pageMiB)),
    pagePeakMiB: Math.max(...runs.map((r) => r.pagePeakMiB)),
  };
}

// The time is the load's, but a HEAD's is until it was answered, and a body's kept unread until its
// response.
function tableRow(name, way, game, http) {
  const timeOf = (side) => (way === 'head' && !side.cut ? side.answeredMs : side.ms);
  const time = (side) => (side.cut ? `over ${LIMIT_S * 1000}` : Math.round(timeOf(side)));
  const notes = [];
  if (game.cut || http.cut) notes.push(`${game.cut ? 'game' : 'http'} cut at ${LIMIT_S} s, figures until then`);
  if (way === 'unread') notes.push(`ms: to the response; figures: the ${UNREAD_WINDOW_MS / 1000} s after it`);
  if (way === 'head' && !game.cut && !http.cut) {
    notes.push(`ms: until answered; body ${pair(game.bodyBytes, http.bodyBytes)} bytes taken in ${pair(game.bodyMs, http.bodyMs)} ms`);
  }
  if (way === 'head') notes.push(`served ${pair(game.servedMiB, http.servedMiB, 1)} MiB`);
  if (game.progressed != null || http.progressed != null) notes.push(`progress events ${pair(game.progressed, http.progressed)}`);
  return {
    case: name, way, 'game ms': time(game), 'http ms': time(http),
    'game time ×http': `${game.cut ? 'over ' : ''}${(timeOf(game) / timeOf(http)).toFixed(2)}`,
    'cmd p99 ms game / http': pair(game.p99, http.p99), 'cmd max ms game / http': pair(game.max, http.max),
    'fps game / http': pair(game.fps, http.fps),
    'program RSS growth MiB game / http': pair(game.programMiB, http.programMiB),
    'page process growth MiB game / http (peak)': `${pair(game.pageMiB, http.pageMiB)} (${pair(game.pagePeakMiB, http.pagePeakMiB)})`,
    notes: notes.join('; '),
  };
}

await run({
  async 'first page load of a fresh launch'() {
    const display = await startDisplay();
    const rows = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const home = makeHome();
      const reporter = await startReporter();
      const { program, firstReportMs, loadMs } = await launchVisible(display, home, reporter, makeGame(home, gameFiles(reporter)));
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
    console.log(markdownTable([row]));
  },

  async 'game scheme against loopback HTTP'() {
    step(`load average ${loadAverage()}; ${ROUNDS} rounds, loads cut at ${LIMIT_S} s`);
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, gameFiles(reporter));
    const written = new Set();
    for (const { name } of chosen) {
      for (const file of filesOf(name).filter((f) => !written.has(f))) {
        writeFileOfSize(join(www, file), CASES[name].size);
        written.add(file);
      }
    }
    step('files written');
    const server = await startStaticServer(www);
    const { program } = await launchVisible(display, home, reporter, www);
    const programPid = program.child.pid;
    let id = 0;
    const loadOnce = async (base, name, way) => {
      id += 1;
      const pagePid = pageProcess(programPid);
      const programBefore = restartPeak(programPid);
      const pageBefore = restartPeak(pagePid);
      const served = base === server.base ? server.sentBytes : () => bytesRead(programPid);
      const servedBefore = served();
      const files = filesOf(name);
      reporter.send({ id, base, files, way, limitMs: LIMIT_S * 1000 });
      const what = `the ${name} ${way} load from ${base}`;
      const done = await Promise.race([reporter.next(`done-${id}`, LIMIT_S * 1000 + 60000), program.exited.then(({ code, signal }) => {
        throw new Error(`the program ended (code ${code}, signal ${signal}) during ${what}; its log ends:\n${home.log().trim().split('\n').slice(-10).join('\n')}`);
      })]);
      checkResults({ ...done, way }, files.map((file) => `${base}${file}?n=${id}`), CASES[name].size, what);
      // What a HEAD makes the program read may go on after the page has its answer.
      if (way === 'head') await sleep(1000);
      const first = done.results?.[0] ?? {};
      const pagePeak = statusKiB(pagePid, 'VmHWM');
      return {
        cut: done.cut, ms: done.ms, fps: done.ms < SHORTEST_FOR_FPS_MS ? null : done.fps, p99: percentile(done.latencies, 0.99), max: percentile(done.latencies, 1),
        programMiB: Math.max(0, statusKiB(programPid, 'VmHWM') - programBefore) / 1024,
        pageMiB: Math.max(0, pagePeak - pageBefore) / 1024, pagePeakMiB: pagePeak / 1024,
        answeredMs: first.answeredMs, bodyMs: done.ms - first.answeredMs, bodyBytes: first.length, progressed: first.progressed,
        servedMiB: (served() - servedBefore) / MIB,
      };
    };
    const rows = [];
    for (const { name, way } of chosen) {
      const sides = [{ base: 'game://localhost/', runs: [] }, { base: server.base, runs: [] }];
      // One untimed round of each side first, so that both start warm. A side whose load runs into
      // the limit is not loaded again, and that load gives its figures.
      for (const side of sides) {
        const warm = await loadOnce(side.base, name, way);
        if (warm.cut) side.runs.push(warm);
      }
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const side of sides) if (!side.runs.some((r) => r.cut)) side.runs.push(await loadOnce(side.base, name, way));
      }
      const [game, http] = sides.map((side) => summary(side.runs));
      const row = tableRow(name, way, game, http);
      rows.push(row);
      const [gameRuns, httpRuns] = sides.map((side) => side.runs.map((r) => Math.round(r.ms)));
      step(JSON.stringify({ ...row, load: loadAverage(), 'game runs ms': gameRuns, 'http runs ms': httpRuns }));
    }
    step(`load average ${loadAverage()}`);
    console.log(markdownTable(rows));
  },
});
