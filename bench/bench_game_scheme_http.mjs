// Game files through the game scheme against the same bytes over loopback HTTP, in the real window:
// one page fetches each case alternately from both, and the table gives the median times, the
// game-to-HTTP speed ratio (above 1: the game scheme is faster) and how much the program's resident
// memory grew while the page fetched the largest file through the game scheme.
//
//   TVL_PROGRAM=build/release/src/app/Tarvello NODE_PATH=/usr/share/nodejs node bench/bench_game_scheme_http.mjs
//
// TVL_BENCH_ROUNDS (default 5) sets the timed rounds of each case; TVL_BENCH_CASES picks cases by
// name (comma-separated: many-4k, 32m, 64m, 128m, 200m; default many-4k,32m,200m).
import { createServer } from 'node:http';
import { createReadStream, mkdirSync, openSync, readFileSync, statSync, writeSync, closeSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { launch, makeGame, onCleanup, reporterScript, run, startScene, step } from '../tests/e2e/harness.mjs';

const MIB = 1024 * 1024;
const ROUNDS = Number(process.env.TVL_BENCH_ROUNDS ?? '5');
const CASES = {
  'many-4k': { files: Array.from({ length: 300 }, (_, i) => `small/${i}.bin`), size: 4096 },
  '32m': { files: ['big-32.bin'], size: 32 * MIB },
  '64m': { files: ['big-64.bin'], size: 64 * MIB },
  '128m': { files: ['big-128.bin'], size: 128 * MIB },
  '200m': { files: ['big-200.bin'], size: 200 * MIB },
};
const chosen = (process.env.TVL_BENCH_CASES ?? 'many-4k,32m,200m').split(',');
for (const name of chosen) if (!CASES[name]) throw new Error(`no bench case "${name}"`);
const LARGEST = chosen.reduce((a, b) => (CASES[a].size * CASES[a].files.length >= CASES[b].size * CASES[b].files.length ? a : b));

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

const PAGE_SCRIPT = `
onInstruction(async ({ id, base, files, size }) => {
  const started = performance.now();
  const lengths = await Promise.all(files.map(async (file) => {
    const response = await fetch(base + file + '?n=' + id, { cache: 'no-store' });
    return (await response.arrayBuffer()).byteLength;
  }));
  const ms = performance.now() - started;
  const wrong = lengths.filter((length) => length !== size).length;
  await report({ kind: 'done-' + id, ms, wrong });
});
report({ kind: 'ready' });
`;

function residentKiB(pid) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return match ? Number(match[1]) : 0;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await run({
  async 'game scheme against loopback HTTP'() {
    const { display, home, reporter } = await startScene();
    const files = { 'index.html': `<!doctype html><title>bench</title><script>${reporterScript(reporter.url)}${PAGE_SCRIPT}</script>` };
    const www = makeGame(home, files);
    for (const name of chosen) for (const file of CASES[name].files) writeFileOfSize(join(www, file), CASES[name].size);
    step('files written');
    const httpBase = await startStaticServer(www);
    const program = launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    let id = 0;
    const fetchOnce = async (base, name, sampleMemory) => {
      id += 1;
      const { files: caseFiles, size } = CASES[name];
      let peak = 0;
      const sampler = sampleMemory && setInterval(() => { peak = Math.max(peak, residentKiB(program.child.pid)); }, 10);
      reporter.send({ id, base, files: caseFiles, size });
      const done = await reporter.next(`done-${id}`, 300000);
      if (sampler) clearInterval(sampler);
      if (done.wrong) throw new Error(`${done.wrong} of the ${name} fetches from ${base} gave the wrong length`);
      return { ms: done.ms, peak };
    };
    const rows = [];
    for (const name of chosen) {
      // One untimed round each, so that both sides start warm.
      await fetchOnce('game://localhost/', name, false);
      await fetchOnce(httpBase, name, false);
      const game = [];
      const http = [];
      let growth = 0;
      for (let round = 0; round < ROUNDS; round += 1) {
        const before = residentKiB(program.child.pid);
        const measured = await fetchOnce('game://localhost/', name, name === LARGEST);
        game.push(measured.ms);
        growth = Math.max(growth, measured.peak - before);
        http.push((await fetchOnce(httpBase, name, false)).ms);
      }
      const row = {
        case: name, rounds: ROUNDS,
        'game ms (median)': Math.round(median(game)), 'http ms (median)': Math.round(median(http)),
        'game/http speed': (median(http) / median(game)).toFixed(2),
        'game runs ms': game.map(Math.round).join(' '), 'http runs ms': http.map(Math.round).join(' '),
        'RSS growth MiB': name === LARGEST ? (growth / 1024).toFixed(0) : '',
      };
      rows.push(row);
      step(JSON.stringify(row));
    }
    console.table(rows);
  },
});
