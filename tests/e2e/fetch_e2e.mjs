// fetch() and Response of game files against the same files over loopback HTTP, in the real window: the
// shell's scripts put their own functions in place of the engine's, in every realm of the game, and a
// page must see what the engine shows over HTTP: the types of the blobs it makes, its errors, the
// functions of other frames called on the top page's objects, and functions that look like the
// engine's own.
import assert from 'node:assert/strict';
import { gameFiles, startGameLikeServer } from './game_like_server.mjs';
import { launch, makeGame, reporterScript, run, startScene, step } from './harness.mjs';

const KIB = 1024;
const MIB = 1024 * KIB;
// Past the size from which the scripts read a body through its stream, and a large one that takes
// a while to arrive, so that a frame is removed while it comes.
const SIZES = { small: 64 * KIB, large: 6 * MIB, huge: 48 * MIB };

const PAGE_SCRIPT = `
const settle = (promise) => promise.then(
  (value) => ({ value }),
  (error) => ({ error: error.name, message: error.message }));
const bytesOf = async (response) => (await response.arrayBuffer()).byteLength;
const blankFrame = () => {
  const frame = document.createElement('iframe');
  document.body.append(frame);
  return frame;
};
const CASES = {
  async 'blob types'(base) {
    const out = {};
    for (const size of ['small', 'large']) {
      for (const file of ['bin', 'txt', 'json', 'svg', 'html']) {
        const blob = await (await fetch(base + size + '.' + file)).blob();
        out[size + '.' + file] = [blob.type, blob.size];
      }
    }
    return out;
  },
  // What a crash reporter does when window.fetch does not look like the engine's own.
  async "a removed blank frame's fetch called on the top window"(base) {
    const frame = blankFrame();
    const theirs = frame.contentWindow.fetch;
    frame.remove();
    return settle(theirs.call(window, base + 'large.bin').then(async (response) => [response.status, await bytesOf(response)]));
  },
  async "a frame's fetch whose frame is removed before the top page reads the body"(base) {
    const frame = blankFrame();
    const response = await frame.contentWindow.fetch(base + 'huge.bin');
    frame.remove();
    return settle(bytesOf(response));
  },
  async 'a fetch of a frame taken whole while the frame stays'(base) {
    const frame = blankFrame();
    const response = await frame.contentWindow.fetch(base + 'large.bin');
    const read = await settle(bytesOf(response));
    frame.remove();
    return read;
  },
};
onInstruction(async ({ id, name, base }) => {
  try {
    await report({ kind: 'done-' + id, result: await CASES[name](base) });
  } catch (error) {
    await report({ kind: 'done-' + id, failure: String(error && error.stack || error) });
  }
});
addEventListener('load', () => report({ kind: 'ready', cases: Object.keys(CASES) }));
`;

// How a function looks to a page: its source text, name, length, and whether it can be a constructor.
// The top page runs it on its own functions, and a frame from the HTTP server on the engine's
// untouched ones, which no script of the shell changes.
const PROBE = `
const looks = (fn) => ({ text: Function.prototype.toString.call(fn), name: fn.name, length: fn.length, constructible: 'prototype' in fn });
const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const setter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).set;
const probe = () => ({
  fetch: looks(fetch),
  toString: looks(Function.prototype.toString),
  ...Object.fromEntries(['arrayBuffer', 'blob', 'json', 'text'].map((name) => ['Response.' + name, looks(Response.prototype[name])])),
  'Response.body': looks(getter(Response.prototype, 'body')),
  ...Object.fromEntries(['open', 'send', 'abort', 'setRequestHeader', 'overrideMimeType', 'getResponseHeader', 'getAllResponseHeaders']
    .map((name) => ['XMLHttpRequest.' + name, looks(XMLHttpRequest.prototype[name])])),
  ...Object.fromEntries(['readyState', 'status', 'statusText', 'response', 'responseText', 'responseXML', 'responseURL']
    .map((name) => ['XMLHttpRequest.' + name, looks(getter(XMLHttpRequest.prototype, name))])),
  'XMLHttpRequest.set responseType': looks(setter(XMLHttpRequest.prototype, 'responseType')),
  'XMLHttpRequestProgressEvent.position': looks(getter(XMLHttpRequestProgressEvent.prototype, 'position')),
});
`;

await run({
  async 'fetch and Response of a game file show what the same calls show over HTTP'() {
    const { display, home, reporter } = await startScene();
    const files = {
      'index.html': `<!doctype html><title>fetch</title><script>${reporterScript(reporter.url)}${PAGE_SCRIPT}</script>`,
    };
    for (const [size, bytes] of Object.entries(SIZES)) {
      for (const [extension, content] of Object.entries(gameFiles(bytes))) files[`${size}.${extension}`] = content;
    }
    const www = makeGame(home, files);
    const httpBase = await startGameLikeServer(www);
    launch(home, display, [], { TVL_WWW: www });
    const { cases } = await reporter.next('ready');
    let id = 0;
    const call = async (name, base) => {
      id += 1;
      reporter.send({ id, name, base });
      const done = await reporter.next(`done-${id}`, 120000);
      assert.equal(done.failure, undefined, `${name} from ${base}: ${done.failure}`);
      return done.result;
    };
    for (const name of cases) {
      const game = await call(name, 'game://localhost/');
      const http = await call(name, httpBase);
      assert.deepEqual(game, http, `"${name}" differs from HTTP's`);
      step(`${name}: ${JSON.stringify(game).slice(0, 200)}`);
    }
  },

  async "the functions the shell puts in place look like the engine's own"() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>probe</title><script>${reporterScript(reporter.url)}${PROBE}
addEventListener('message', (event) => report({ kind: 'probes', game: probe(), engine: event.data }));
onInstruction(({ httpBase }) => {
  const frame = document.createElement('iframe');
  frame.src = httpBase + 'probe.html';
  document.body.append(frame);
});
addEventListener('load', () => report({ kind: 'ready' }));
</script>`,
      'probe.html': `<!doctype html><script>${PROBE}parent.postMessage(probe(), '*');</script>`,
    });
    const httpBase = await startGameLikeServer(www);
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    reporter.send({ httpBase });
    const { game, engine } = await reporter.next('probes');
    assert.ok(engine.fetch.text.includes('[native code]'), `the HTTP frame's fetch is no engine function: ${engine.fetch.text}`);
    assert.deepEqual(game, engine);
  },
});
