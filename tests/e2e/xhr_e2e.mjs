// XMLHttpRequest of game files against the same files over loopback HTTP, in the real window: a game
// file of 4 MiB or more is read through a stream by a script of the shell, which must show the page
// exactly what the engine shows for the same request over HTTP. Each scenario runs on a small and on a
// large file, once through the game scheme and once from a loopback server that answers with the same
// headers; the page logs every event with the request's state, and what the request holds at the end,
// and both logs must be the same. Runs of progress events and of readystatechange in the loading
// state are compared as runs (their number follows how the bytes arrive), with the bytes they count
// checked to only grow.
import assert from 'node:assert/strict';
import { gameFiles, startGameLikeServer } from './game_like_server.mjs';
import { launch, makeGame, reporterScript, run, startScene, step } from './harness.mjs';

const KIB = 1024;
const MIB = 1024 * KIB;
const SIZES = { small: 64 * KIB, large: 6 * MIB };

// The page: runs one scenario on one address and reports its log.
const PAGE_SCRIPT = `
const hash = (values) => {
  let h = 2166136261;
  for (let i = 0; i < values.length; i += 1) h = Math.imul(h ^ (typeof values === 'string' ? values.charCodeAt(i) : values[i]), 16777619);
  return (h >>> 0).toString(16);
};
const attempt = (read) => { try { return read(); } catch (error) { return 'throws ' + error.name; } };
const describe = (value) => {
  if (value === null || value === undefined || typeof value === 'number' || typeof value === 'boolean') return value;
  if (typeof value === 'string') return 'text ' + value.length + ' ' + (value.length > 0 ? hash(value) : '');
  if (value instanceof ArrayBuffer) return 'bytes ' + value.byteLength + ' ' + hash(new Uint8Array(value));
  if (value instanceof Blob) return 'blob ' + value.size + ' ' + value.type;
  if (value instanceof Document) return 'document ' + value.documentElement.nodeName + ' ' + value.getElementsByTagName('*').length + ' ' + value.title;
  if (typeof value === 'object') return 'json ' + hash(JSON.stringify(value));
  return typeof value;
};
const snapshot = (x, event) => {
  const entry = { type: (event.target === x ? '' : 'upload.') + event.type, readyState: x.readyState, status: x.status, class: event.constructor.name };
  if (event instanceof ProgressEvent) {
    Object.assign(entry, { loaded: event.loaded, total: event.total, lengthComputable: event.lengthComputable });
    if ('position' in event) Object.assign(entry, { position: event.position, totalSize: event.totalSize });
  }
  if (x.readyState === 4) entry.response = attempt(() => describe(x.response));
  return entry;
};
const finalState = async (x, base) => {
  const out = {
    readyState: x.readyState, status: x.status, statusText: x.statusText,
    responseURL: x.responseURL.replace(base, 'BASE/'),
    headers: x.getAllResponseHeaders().split('\\r\\n').filter(Boolean).sort(),
    contentType: x.getResponseHeader('Content-Type'), contentLength: x.getResponseHeader('content-length'),
    missingHeader: x.getResponseHeader('X-Missing'),
    responseType: x.responseType,
    response: attempt(() => describe(x.response)),
    responseText: attempt(() => describe(x.responseText)),
    responseXML: attempt(() => describe(x.responseXML)),
  };
  if (x.response instanceof Blob) out.blobBytes = hash(new Uint8Array(await x.response.arrayBuffer()));
  return out;
};
// A run of loading-state events (readystatechange and progress) becomes one entry, which says which
// came first and what its progress events said; the bytes they count only grow.
const collapse = (events) => {
  const out = [];
  let loaded = 0;
  for (const entry of events) {
    // The engine tells a last progress at the end only when bytes came since the last it told, which
    // is as the bytes happen to arrive; when it comes, it counts what was read.
    if ((entry.type === 'progress' || entry.type === 'then progress') && entry.readyState === 4) {
      if (entry.loaded < loaded) out.push({ wrong: entry });
      continue;
    }
    if (entry.type === 'loadstart') loaded = 0;
    const loading = entry.readyState === 3 && (entry.type === 'progress' || entry.type === 'readystatechange');
    if (!loading) {
      out.push(entry);
      continue;
    }
    const last = out[out.length - 1];
    const run = last && last.type === 'loading run' ? last : { type: 'loading run', first: entry.type, status: entry.status, progress: null };
    if (run !== last) out.push(run);
    if (entry.type === 'progress') {
      if (entry.loaded < loaded || (entry.lengthComputable && entry.loaded > entry.total)) out.push({ wrong: entry });
      loaded = entry.loaded;
      run.progress = { total: entry.total, lengthComputable: entry.lengthComputable };
    }
  }
  return out;
};
const SCENARIOS = {
  default: { file: 'txt', type: '' },
  text: { file: 'txt', type: 'text' },
  arraybuffer: { file: 'bin', type: 'arraybuffer' },
  blob: { file: 'bin', type: 'blob' },
  json: { file: 'json', type: 'json' },
  'json that is no JSON': { file: 'txt', type: 'json' },
  'document of XML': { file: 'svg', type: 'document' },
  'document of HTML': { file: 'html', type: 'document' },
  'default of XML': { file: 'svg', type: '' },
  // The game scheme's 404 carries no Content-Length header, though the engine knows its length.
  'missing file': { file: 'missing', type: 'arraybuffer', lengthHeader: false },
  'range': { file: 'bin', type: 'arraybuffer', setup: (x, size) => x.setRequestHeader('Range', 'bytes=100-' + (size - 101)) },
  'unsatisfiable range': { file: 'bin', type: 'arraybuffer', setup: (x, size) => x.setRequestHeader('Range', 'bytes=' + size + '-') },
  'overridden type': { file: 'bin', type: 'text', setup: (x) => x.overrideMimeType('text/plain; charset=x-user-defined') },
  'overridden type of a blob': { file: 'bin', type: 'blob', setup: (x) => x.overrideMimeType('Text/Plain; Charset="UTF-16"') },
  'with credentials': { file: 'bin', type: 'arraybuffer', setup: (x) => { x.withCredentials = true; } },
  'upload listeners': { file: 'bin', type: 'arraybuffer', setup: (x, size, log) => {
    for (const type of ['loadstart', 'progress', 'load', 'loadend', 'abort', 'error', 'timeout']) x.upload.addEventListener(type, log);
  } },
  'abort mid-load': { file: 'bin', type: 'arraybuffer', midLoad: (x) => x.abort() },
  // The engine keeps the time-out a request was sent with. Over HTTP the body comes slowly, so that
  // the time-out, not how fast the bytes come, decides the end. A game file cannot be slowed: once a
  // time-out runs out mid-load, a small one, which is the engine's own, ends by whichever of the
  // engine's timer and the bytes already on their way comes first, so those run on the large file only.
  'time-out set mid-load': { file: 'bin', type: 'arraybuffer', query: '?slow', midLoad: (x) => { x.timeout = 1; } },
  'time-out shortened mid-load': { file: 'bin', type: 'arraybuffer', query: '?slow', sizes: ['large'], setup: (x) => { x.timeout = 600000; },
    midLoad: (x) => { x.timeout = 1; } },
  'time-out running out while the page is busy': { file: 'bin', type: 'arraybuffer', query: '?slow', sizes: ['large'],
    setup: (x) => { x.timeout = 300; }, midLoad: () => { for (const until = performance.now() + 600; performance.now() < until;); } },
  'open again mid-load': { file: 'bin', type: 'arraybuffer', midLoad: (x, base) => { x.open('GET', base + 'small.txt'); x.send(); } },
  'abort when done': { file: 'bin', type: 'arraybuffer', afterEnd: (x) => x.abort() },
  'setters mid-load': { file: 'bin', type: 'text', midLoad: (x) => {
    x.midLoad = [attempt(() => { x.responseType = 'arraybuffer'; }), attempt(() => { x.withCredentials = true; }),
      attempt(() => x.overrideMimeType('text/html')), attempt(() => x.setRequestHeader('A', 'b')), attempt(() => x.send())];
  } },
  'abort in the first progress of text': { file: 'txt', type: 'text', midLoad: (x) => x.abort() },
  'overriding charset of JSON': { file: 'json', type: 'json', setup: (x) => x.overrideMimeType('application/json; charset=iso-8859-1') },
  // Phaser's loader opens every request with an empty user name and password.
  'empty user and password': { file: 'bin', type: 'arraybuffer', openArgs: [true, '', ''] },
  // Listeners that capture, added before open(), run before any the page or a script adds later.
  'capturing listeners': { file: 'bin', type: 'arraybuffer', capture: true },
  // What a handler queues (a promise's callbacks) runs before the next event.
  'callbacks queued by handlers': { file: 'txt', type: 'text', microtasks: true },
  // open() and the getters of a same-origin blank frame, applied to the top page's object.
  'methods of a blank frame': { file: 'bin', type: 'arraybuffer', realm: 'frame methods' },
  // An object of a blank frame, whose frame is removed while it loads.
  'frame removed mid-load': { file: 'bin', type: 'arraybuffer', realm: 'frame object', midLoad: (x, base, frame) => frame.remove() },
};
// A same-origin blank frame, for the scenarios that use another realm's objects or methods.
const blankFrame = () => {
  const frame = document.createElement('iframe');
  document.body.append(frame);
  return frame;
};
// The top page's object with open() and every getter of the frame's prototype in front of its own.
const withFrameMethods = (x, frame) => {
  const theirs = frame.contentWindow.XMLHttpRequest.prototype;
  const members = {};
  for (const name of Object.getOwnPropertyNames(theirs)) {
    const descriptor = Object.getOwnPropertyDescriptor(theirs, name);
    if (name === 'open' || descriptor.get) members[name] = descriptor;
  }
  Object.setPrototypeOf(x, Object.create(XMLHttpRequest.prototype, members));
  return x;
};
const runScenario = (name, base, size) => new Promise((resolve) => {
  const scenario = SCENARIOS[name];
  const frame = scenario.realm ? blankFrame() : null;
  const x = scenario.realm === 'frame object' ? new frame.contentWindow.XMLHttpRequest()
    : scenario.realm === 'frame methods' ? withFrameMethods(new XMLHttpRequest(), frame) : new XMLHttpRequest();
  const events = [];
  let midLoadDone = false;
  const log = (event) => {
    events.push(snapshot(x, event));
    if (scenario.microtasks && x.readyState !== 3) {
      Promise.resolve().then(() => events.push({ type: 'then ' + event.type, readyState: x.readyState }));
    }
    if (scenario.midLoad && !midLoadDone && event.type === 'progress' && event.target === x && x.readyState === 3) {
      midLoadDone = true;
      scenario.midLoad(x, base, frame);
    }
    if (event.type === 'loadend' && event.target === x) {
      setTimeout(async () => {
        if (scenario.afterEnd) scenario.afterEnd(x);
        const final = await finalState(x, base);
        if (scenario.lengthHeader === false) {
          final.headers = final.headers.filter((line) => !line.startsWith('content-length:'));
          delete final.contentLength;
        }
        frame?.remove();
        resolve({ events: collapse(events), rawLoadingEvents: events.filter((e) => e.readyState === 3).length, midLoad: x.midLoad, final });
      }, 0);
    }
  };
  for (const type of ['readystatechange', 'loadstart', 'progress', 'load', 'loadend', 'abort', 'error', 'timeout']) {
    x.addEventListener(type, log, Boolean(scenario.capture));
  }
  x.open('GET', base + (scenario.file === 'missing' ? 'missing.bin' : size + '.' + scenario.file) + (scenario.query ?? ''), ...(scenario.openArgs ?? []));
  x.responseType = scenario.type;
  if (scenario.setup) scenario.setup(x, Number(size === 'small' ? ${SIZES.small} : ${SIZES.large}), log);
  x.send();
});
onInstruction(async ({ id, name, base, size }) => {
  try {
    await report({ kind: 'done-' + id, ...(await runScenario(name, base, size)) });
  } catch (error) {
    await report({ kind: 'done-' + id, failure: String(error && error.stack || error) });
  }
});
addEventListener('load', () => report({ kind: 'ready', scenarios: Object.entries(SCENARIOS).map(([name, { sizes }]) => ({ name, sizes })) }));
`;

await run({
  async 'an XMLHttpRequest of a game file shows what the same request shows over HTTP'() {
    const { display, home, reporter } = await startScene();
    const files = { 'index.html': `<!doctype html><title>xhr</title><script>${reporterScript(reporter.url)}${PAGE_SCRIPT}</script>` };
    for (const [size, bytes] of Object.entries(SIZES)) {
      for (const [extension, content] of Object.entries(gameFiles(bytes))) files[`${size}.${extension}`] = content;
    }
    const www = makeGame(home, files);
    const httpBase = await startGameLikeServer(www);
    launch(home, display, [], { TVL_WWW: www });
    const { scenarios } = await reporter.next('ready');
    let id = 0;
    const load = async (name, base, size) => {
      id += 1;
      reporter.send({ id, name, base, size });
      const done = await reporter.next(`done-${id}`, 120000);
      assert.equal(done.failure, undefined, `${name} (${size}) from ${base}: ${done.failure}`);
      return done;
    };
    // TVL_XHR_SCENARIOS (names, comma-separated) runs only those.
    const only = process.env.TVL_XHR_SCENARIOS?.split(',');
    for (const { name, sizes } of scenarios.filter((s) => !only || only.includes(s.name))) {
      for (const size of sizes ?? Object.keys(SIZES)) {
        const game = await load(name, 'game://localhost/', size);
        const http = await load(name, httpBase, size);
        if (process.env.TVL_XHR_SHOW) console.log(JSON.stringify({ game, http }, null, 1));
        // Whether a short run holds a progress event at all depends on the engine's 50 ms timer: where
        // one side's run has none, what the other's said is not compared.
        game.events.forEach((entry, index) => {
          const other = http.events[index];
          if (entry.type === 'loading run' && other?.type === 'loading run' && (!entry.progress || !other.progress)) {
            entry.progress = other.progress = null;
          }
        });
        assert.deepEqual(game.events, http.events, `the events of "${name}" (${size}) differ from HTTP's`);
        assert.deepEqual(game.final, http.final, `the end state of "${name}" (${size}) differs from HTTP's`);
        assert.deepEqual(game.midLoad, http.midLoad, `what "${name}" (${size}) allowed mid-load differs from HTTP's`);
        if (size === 'large' && game.final.status !== 404 && game.final.status !== 416) {
          // The engine tells every 4,000-byte piece; the stream reader tells at most every 50 ms.
          assert.ok(game.rawLoadingEvents < 200, `"${name}" (large) got ${game.rawLoadingEvents} loading-state events: not read through the stream`);
        }
        step(`${name} (${size}): ${game.events.length} events alike, ${game.rawLoadingEvents} while loading`);
      }
    }
  },
});
