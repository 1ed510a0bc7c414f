// The loaders of real game libraries (three.js and Phaser, from the npm registry: see loaders/) read
// game files in the real window as they read the same files over loopback HTTP: the bytes, the
// progress they report, their errors for a missing file; and a large file goes through the shell's
// stream reading, not through the engine's own buffering, which was two to seven times slower.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { binary, startGameLikeServer } from './game_like_server.mjs';
import { launch, makeGame, reporterScript, run, startScene, step } from './harness.mjs';

const MIB = 1024 * 1024;
const LIBRARIES = new URL('./loaders/node_modules/', import.meta.url).pathname;
const library = (path) => {
  const file = LIBRARIES + path;
  if (!existsSync(file)) throw new Error(`${file} is missing: run "npm ci" in ${new URL('./loaders/', import.meta.url).pathname}`);
  return readFileSync(file);
};
// Past the size from which the shell reads a body through its stream.
const SIZES = { small: 200 * 1024, large: 24 * MIB };

// What every loader reports of one file: its length and checksum, or its error; and its progress
// callbacks: how many, and what the last said.
const PAGE_COMMON = `
const checksum = (buffer) => {
  const bytes = new Uint8Array(buffer);
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 4099) sum = (sum * 31 + bytes[i]) >>> 0;
  return bytes.length + ':' + sum;
};
const loads = {};
onInstruction(async ({ id, loader, url, navigate }) => {
  if (navigate) {
    location.href = navigate;
    return;
  }
  try {
    await report({ kind: 'done-' + id, ...await loads[loader](url) });
  } catch (error) {
    await report({ kind: 'done-' + id, failure: String(error && error.stack || error) });
  }
});
`;

const THREE_PAGE = `<!doctype html><title>three</title><script>${'REPORTER'}${PAGE_COMMON}</script>
<script type="module">
import { FileLoader } from './three.module.js';
loads.three = (url) => new Promise((resolve) => {
  const progress = { count: 0, last: null };
  new FileLoader().setResponseType('arraybuffer').load(url,
    (data) => resolve({ data: checksum(data), progress }),
    (event) => {
      progress.count += 1;
      progress.last = { loaded: event.loaded, total: event.total, lengthComputable: event.lengthComputable };
    },
    (error) => resolve({ error: error.name + ': ' + error.message.replace(url, 'URL'), progress }));
});
report({ kind: 'ready-three' });
</script>`;

const PHASER_PAGE = `<!doctype html><title>phaser</title><script>${'REPORTER'}${PAGE_COMMON}</script>
<script src="phaser.min.js"></script>
<script>
// Phaser tells only the progress events of its requests, which the engine gives at most every 50 ms
// whichever way it reads; the states it goes through while loading tell the engine's buffering (one
// for every piece) from the shell's stream reading (one for every progress).
let loadingStates = 0;
const engineSend = XMLHttpRequest.prototype.send;
XMLHttpRequest.prototype.send = function (...args) {
  this.addEventListener('readystatechange', () => { if (this.readyState === 3) loadingStates += 1; });
  return engineSend.apply(this, args);
};
// One headless game; each load is a scene's loader reading one binary file, as a game's preload does.
let scene;
new Phaser.Game({ type: Phaser.HEADLESS, banner: false, audio: { noAudio: true }, scene: {
  create() {
    scene = this;
    report({ kind: 'ready-phaser' });
  },
} });
let loaded = 0;
loads.phaser = (url) => new Promise((resolve) => {
  loaded += 1;
  const key = 'file-' + loaded;
  const loader = scene.load;
  const progress = { count: 0, last: null };
  const out = { progress };
  loadingStates = 0;
  loader.on('fileprogress', (file, share) => {
    if (file.key !== key) return;
    progress.count += 1;
    progress.last = { share, loaded: file.bytesLoaded, total: file.bytesTotal };
  });
  loader.once('filecomplete-binary-' + key, (name, type, data) => { out.data = checksum(data); });
  loader.once('loaderror', (file) => { out.error = 'load error: ' + file.xhrLoader?.status; });
  loader.once('complete', () => {
    loader.off('fileprogress');
    resolve({ ...out, loadingStates });
  });
  loader.binary(key, url);
  loader.start();
});
</script>`;

await run({
  async "three.js's FileLoader and Phaser's loader read a game file as they read it over HTTP"() {
    const { display, home, reporter } = await startScene();
    const files = {
      'three.module.js': library('three/build/three.module.js'),
      'three.core.js': library('three/build/three.core.js'),
      'phaser.min.js': library('phaser/dist/phaser.min.js'),
      'three.html': THREE_PAGE.replace('REPORTER', reporterScript(reporter.url)),
      'index.html': PHASER_PAGE.replace('REPORTER', reporterScript(reporter.url)),
    };
    for (const [name, size] of Object.entries(SIZES)) files[`${name}.bin`] = binary(size);
    const www = makeGame(home, files);
    const httpBase = await startGameLikeServer(www);
    launch(home, display, [], { TVL_WWW: www });
    let id = 0;
    const load = async (loader, url) => {
      id += 1;
      reporter.send({ id, loader, url });
      const done = await reporter.next(`done-${id}`, 120000);
      assert.equal(done.failure, undefined, `${loader} of ${url}: ${done.failure}`);
      const { kind, receivedAt, ...result } = done;
      return result;
    };
    const compare = async (loader) => {
      for (const file of [...Object.keys(SIZES), 'missing']) {
        const game = await load(loader, `game://localhost/${file}.bin`);
        const http = await load(loader, `${httpBase}${file}.bin`);
        step(`${loader}, ${file}: game ${JSON.stringify(game)}; http ${JSON.stringify(http)}`);
        // How often progress is told follows how the bytes arrive; what it says last does not.
        const told = ({ progress, loadingStates, ...rest }) => ({ ...rest, progress: progress.last });
        assert.deepEqual(told(game), told(http), `${loader} of the ${file} file differs from HTTP's`);
        if (file === 'large' && loader === 'phaser') {
          assert.ok(game.loadingStates < 400, `Phaser's request of the large file went through the loading state ` +
            `${game.loadingStates} times: not read through the stream`);
        }
      }
    };
    await reporter.next('ready-phaser');
    await compare('phaser');
    reporter.send({ navigate: 'three.html' });
    await reporter.next('ready-three');
    await compare('three');
  },
});
