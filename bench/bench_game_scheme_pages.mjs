// The bench's game: a top page that loads what the bench tells it while it watches itself, a frame
// page and a worker that load for it when the reading is to happen there. Every reader gives, for each
// file, the length it read and the address the engine answered for, so that the bench can tell a load
// that read all of the right file from one that read nothing.
import { reporterScript } from '../tests/e2e/harness.mjs';

// How long a body kept unread is watched after its response.
export const UNREAD_WINDOW_MS = 5000;

// The readers, the same in the top page, the frame and the worker. Each reads one file and stops
// with an AbortError when the signal fires.
const READERS = `
const cutShort = () => new DOMException('the load was cut short', 'AbortError');
async function fetched(url, signal, init = {}) {
  const response = await fetch(url, { cache: 'no-store', signal, ...init });
  if (response.status !== 200) throw new Error(url + ' answered ' + response.status);
  return response;
}
// \`open\` is given the loader's own arguments: Phaser's loader passes an empty user and password.
const viaXhr = (responseType, lengthOf, openArgs = []) => (url, signal) => new Promise((resolve, reject) => {
  const request = new XMLHttpRequest();
  request.open('GET', url, true, ...openArgs);
  request.responseType = responseType;
  let progressed = 0;
  request.onprogress = () => { progressed += 1; };
  request.onload = () => (request.status === 200
    ? resolve({ length: lengthOf(request.response), url: request.responseURL, progressed })
    : reject(new Error(url + ' answered ' + request.status)));
  request.onerror = () => reject(new Error('the XMLHttpRequest of ' + url + ' failed'));
  request.onabort = () => reject(cutShort());
  signal.addEventListener('abort', () => request.abort(), { once: true });
  request.send();
});
const READERS = {
  async stream(url, signal) {
    const response = await fetched(url, signal);
    const reader = response.body.getReader();
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { length, url: response.url };
      length += value.byteLength;
    }
  },
  async whole(url, signal) {
    const response = await fetched(url, signal);
    return { length: (await response.arrayBuffer()).byteLength, url: response.url };
  },
  'xhr-arraybuffer': viaXhr('arraybuffer', (body) => body.byteLength),
  'xhr-blob': viaXhr('blob', (body) => body.size),
  // The bench's files are printable ASCII, so that a character is a byte.
  'xhr-text': viaXhr('text', (body) => body.length),
  'xhr-phaser': viaXhr('arraybuffer', (body) => body.byteLength, ['', '']),
  // A synchronous request holds the page until its body is in: no frames and no commands meanwhile.
  'xhr-sync'(url) {
    const request = new XMLHttpRequest();
    request.open('GET', url, false);
    request.send();
    if (request.status !== 200) throw new Error(url + ' answered ' + request.status);
    return { length: request.responseText.length, url: request.responseURL };
  },
  // three.js's FileLoader: every chunk of the body is counted for a progress callback and put into a
  // stream of its own, which a new Response then takes whole.
  async 'three-loader'(url, signal) {
    const response = await fetch(new Request(url, { cache: 'no-store', signal }));
    if (response.status !== 200) throw new Error(url + ' answered ' + response.status);
    const reader = response.body.getReader();
    const total = Number(response.headers.get('Content-Length'));
    let loaded = 0;
    let progressed = 0;
    const onProgress = (event) => { progressed += event.loaded > 0 ? 1 : 0; };
    const stream = new ReadableStream({
      start(controller) {
        const readData = () => reader.read().then(({ done, value }) => {
          if (done) {
            controller.close();
            return;
          }
          loaded += value.byteLength;
          onProgress(new ProgressEvent('progress', { lengthComputable: total !== 0, loaded, total }));
          controller.enqueue(value);
          readData();
        }, (error) => controller.error(error));
        readData();
      },
    });
    return { length: (await new Response(stream).arrayBuffer()).byteLength, url: response.url, progressed };
  },
};
const readAll = (reader, urls, signal) => Promise.all(urls.map((url) => READERS[reader](url, signal)));
// The engine's stack leaves out the message.
const described = (error) => String(error) + (error && error.stack ? ' at ' + error.stack : '');
`;

// A frame or a worker reads when asked by message, and says first where it runs.
const SERVE_READS = `
function serveReads(post, listen) {
  const loads = new Map();
  listen(async ({ id, reader, urls, abort }) => {
    if (abort !== undefined) {
      loads.get(abort)?.abort();
      return;
    }
    const controller = new AbortController();
    loads.set(id, controller);
    try {
      post({ id, results: await readAll(reader, urls, controller.signal) });
    } catch (error) {
      post({ id, failure: described(error), cut: error.name === 'AbortError' });
    } finally {
      loads.delete(id);
    }
  });
  post({ ready: location.href });
}
`;

const FRAME_PAGE = `<!doctype html><title>bench frame</title><script>${READERS}${SERVE_READS}
serveReads((message) => parent.postMessage(message, '*'),
  (handle) => addEventListener('message', (event) => { if (event.source === parent) handle(event.data); }));
</script>`;

const WORKER_SCRIPT = `${READERS}${SERVE_READS}
serveReads((message) => postMessage(message), (handle) => addEventListener('message', (event) => handle(event.data)));
`;

// The top page reports once it has loaded (with its own time to the load event and whether it is
// shown), then loads what it is told while it sends a gpu_info command every 20 ms and counts its
// animation frames. Commands still unanswered when the load ends are waited for, so that a command
// held up by the load counts with its whole wait. A load still running at its limit is aborted and
// reported as cut, with what was seen until then.
const TOP_SCRIPT = `${READERS}
const READY_WITHIN_MS = 30000;
// The frame or the worker, started on first use and kept: it must say that it runs as a game page.
function remote(start) {
  let runner;
  return (reader, urls, signal) => {
    runner ??= start();
    return runner.then((run) => run(reader, urls, signal));
  };
}
// failed() is given a way to fail at once, where the engine tells (a worker's error event); a frame
// that does not load tells nothing, and only the wait for its first word catches it.
function startRemote(what, post, subscribe, failed = () => {}) {
  const pending = new Map();
  let nextId = 0;
  return new Promise((resolve, reject) => {
    const slow = setTimeout(() => reject(new Error('the ' + what + ' did not start within ' + READY_WITHIN_MS + ' ms')), READY_WITHIN_MS);
    failed((why) => {
      const error = new Error('the ' + what + ' failed: ' + why);
      reject(error);
      for (const load of pending.values()) load.fail(error);
      pending.clear();
    });
    subscribe((message) => {
      if (message.ready !== undefined) {
        clearTimeout(slow);
        if (!message.ready.startsWith('game://localhost/')) reject(new Error('the ' + what + ' runs at ' + message.ready));
        resolve((reader, urls, signal) => new Promise((done, fail) => {
          nextId += 1;
          const id = nextId;
          pending.set(id, { done, fail });
          signal.addEventListener('abort', () => post({ abort: id }), { once: true });
          post({ id, reader, urls });
        }));
        return;
      }
      const load = pending.get(message.id);
      pending.delete(message.id);
      if (!load) return;
      if (message.failure === undefined) load.done(message.results);
      else load.fail(message.cut ? cutShort() : new Error('in the ' + what + ': ' + message.failure));
    });
  });
}
const inFrame = remote(() => {
  const frame = document.createElement('iframe');
  frame.src = 'frame.html';
  const started = startRemote('frame', (message) => frame.contentWindow.postMessage(message, '*'),
    (handle) => addEventListener('message', (event) => { if (event.source === frame.contentWindow) handle(event.data); }));
  document.body.append(frame);
  return started;
});
const inWorker = remote(() => {
  const worker = new Worker('worker.js');
  return startRemote('worker', (message) => worker.postMessage(message),
    (handle) => worker.addEventListener('message', (event) => handle(event.data)),
    (fail) => worker.addEventListener('error', (event) => fail(event.message || 'worker.js did not run')));
});
const UNREAD_WINDOW_MS = ${UNREAD_WINDOW_MS};
const WAYS = {
  ...Object.fromEntries(Object.keys(READERS).map((reader) => [reader, (urls, signal) => readAll(reader, urls, signal)])),
  'frame-whole': (urls, signal) => inFrame('whole', urls, signal),
  'worker-whole': (urls, signal) => inWorker('whole', urls, signal),
  // Every file fetched first, then each body read whole, one after another, as a preloader does.
  async late(urls, signal) {
    const responses = await Promise.all(urls.map((url) => fetched(url, signal)));
    const results = [];
    for (const response of responses) results.push({ length: (await response.arrayBuffer()).byteLength, url: response.url });
    return results;
  },
  // Bodies never read: watched over a fixed time from their responses on, then let go.
  async unread(urls, signal, watch) {
    const letGo = new AbortController();
    signal.addEventListener('abort', () => letGo.abort(), { once: true });
    const started = performance.now();
    const responses = await Promise.all(urls.map((url) => fetched(url, letGo.signal)));
    const responseMs = performance.now() - started;
    watch.begin();
    await new Promise((resolve) => setTimeout(resolve, UNREAD_WINDOW_MS));
    letGo.abort();
    return responses.map((response) => ({ length: Number(response.headers.get('Content-Length')), url: response.url, responseMs }));
  },
  // The body a HEAD answer gives the page, taken whole: over HTTP none.
  head(urls, signal) {
    return Promise.all(urls.map(async (url) => {
      const started = performance.now();
      const response = await fetched(url, signal, { method: 'HEAD' });
      const answeredMs = performance.now() - started;
      return { length: (await response.arrayBuffer()).byteLength, url: response.url, answeredMs };
    }));
  },
};
async function watched(way, urls, limitMs) {
  if (!WAYS[way]) throw new Error('the page has no way of reading "' + way + '"');
  const commands = [];
  const answers = [];
  const sendCommands = setInterval(() => {
    const sent = performance.now();
    answers.push(window.__TVL_IPC__.invoke('gpu_info', {}).then(() => { commands.push([sent, performance.now() - sent]); }));
  }, 20);
  const frames = [];
  let loading = true;
  const frame = () => { if (!loading) return; frames.push(performance.now()); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const limit = new AbortController();
  const cut = setTimeout(() => limit.abort(), limitMs);
  let begun = performance.now();
  let results;
  let ended;
  try {
    results = await WAYS[way](urls, limit.signal, { begin() { begun = performance.now(); } });
  } catch (error) {
    if (!limit.signal.aborted || error.name !== 'AbortError') throw error;
  } finally {
    ended = performance.now();
    loading = false;
    clearTimeout(cut);
    clearInterval(sendCommands);
  }
  await Promise.all(answers);
  const ms = ended - begun;
  return {
    results, cut: results === undefined, ms,
    fps: (frames.filter((at) => at >= begun).length * 1000) / ms,
    latencies: commands.filter(([sent]) => sent >= begun).map(([, latency]) => latency),
  };
}
onInstruction(async ({ id, base, files, way, limitMs }) => {
  try {
    await report({ kind: 'done-' + id, ...await watched(way, files.map((file) => base + file + '?n=' + id), limitMs) });
  } catch (error) {
    await report({ kind: 'done-' + id, failure: described(error) });
  }
});
addEventListener('load', () => report({ kind: 'ready', loadMs: performance.now(), visibility: document.visibilityState }));
`;

export const gameFiles = (reporter) => ({
  'index.html': `<!doctype html><title>bench</title><script>${reporterScript(reporter.url)}${TOP_SCRIPT}</script>`,
  'frame.html': FRAME_PAGE,
  'worker.js': WORKER_SCRIPT,
});
