// The game's files as the browser view sees them through the game scheme: plain fetches, errors,
// byte ranges, WebAssembly, module scripts, images, fonts and sound, text without a named encoding,
// and files larger than the program reads ahead of the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, makeGame, reporterScript, run, startScene } from './harness.mjs';

// (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
const ADD_WASM = Buffer.from([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x03,
  0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x20,
  0x00, 0x20, 0x01, 0x6a, 0x0b,
]);

// A tenth of a second of a 440 Hz tone: 8 kHz, 16-bit mono PCM.
function toneWav() {
  const samples = 800;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0); wav.writeUInt32LE(36 + samples * 2, 4); wav.write('WAVE', 8);
  wav.write('fmt ', 12); wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24); wav.writeUInt32LE(16000, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
  wav.write('data', 36); wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) wav.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000)), 44 + i * 2);
  return wav;
}

// Bytes whose value depends on their place, so that a piece lost, doubled or moved shows.
function patterned(size, step, shift) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * step + (i >> shift)) & 0xff;
  return bytes;
}

// The same checksum in the test and in the page: every byte counts, and so does its place.
const checksum = (bytes) => { let sum = 0; for (let i = 0; i < bytes.length; i += 1) sum = (sum * 31 + bytes[i]) >>> 0; return sum; };

const CHECKS = `
const out = { kind: 'files' };
const settle = (promise, ms = 10000) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error('timed out')), ms))]);
const text = await (await fetch('data/letters.txt')).text();
out.text = text;
const missing = await fetch('data/missing.txt');
out.missing = { status: missing.status, body: await missing.text(), type: missing.headers.get('content-type') };
const ranged = await fetch('data/letters.txt', { headers: { Range: 'bytes=2-5' } });
out.range = { status: ranged.status, body: await ranged.text(), contentRange: ranged.headers.get('content-range') };
const { instance } = await WebAssembly.instantiateStreaming(fetch('add.wasm'));
out.wasm = instance.exports.add(2, 3);
out.module = (await import('./lib/answer.mjs')).answer;
const image = new Image();
image.src = 'icon.png';
await settle(image.decode());
out.image = [image.naturalWidth, image.naturalHeight];
const font = new FontFace('GameFont', 'url(font.ttf)');
await settle(font.load());
out.font = font.status;
const audioResult = (src) => settle(new Promise((resolve) => {
  const audio = new Audio();
  audio.addEventListener('loadedmetadata', () => resolve('loaded ' + audio.duration.toFixed(1)));
  audio.addEventListener('error', () => resolve('error ' + (audio.error ? audio.error.code : '?')));
  audio.src = src;
}), 10000).catch((error) => error.message);
out.audioElement = await audioResult('tone.wav');
const bytes = await (await fetch('tone.wav')).arrayBuffer();
out.audioBlob = await audioResult(URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' })));
const decoded = await settle(new OfflineAudioContext(1, 8000, 8000).decodeAudioData(bytes.slice(0)));
out.webAudio = decoded.duration.toFixed(1);
report(out);
`;

await run({
  async 'the browser view loads every kind of game file through the game scheme'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>files</title><script>${reporterScript(reporter.url)}</script>
<script type="module">
try {${CHECKS}} catch (error) { report({ kind: 'files', failure: String(error && error.stack || error) }); }
</script>`,
      'data/letters.txt': 'abcdefghij',
      'add.wasm': ADD_WASM,
      'lib/answer.mjs': 'export const answer = 42;\n',
      'icon.png': readFileSync(new URL('../../icons/16x16.png', import.meta.url)),
      'font.ttf': readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'),
      'tone.wav': toneWav(),
    });
    launch(home, display, [], { TVL_WWW: www });
    const files = await reporter.next('files');
    assert.equal(files.failure, undefined, files.failure);
    assert.equal(files.text, 'abcdefghij');
    assert.deepEqual(files.missing, { status: 404, body: '404 Not Found', type: 'text/plain' });
    assert.deepEqual(files.range, { status: 206, body: 'cdef', contentRange: 'bytes 2-5/10' });
    assert.equal(files.wasm, 5);
    assert.equal(files.module, 42);
    assert.deepEqual(files.image, [16, 16]);
    assert.equal(files.font, 'loaded');
    // The media player of this browser view takes no private scheme: games play sound from fetched bytes.
    assert.match(files.audioElement, /^error /);
    assert.equal(files.audioBlob, 'loaded 0.1');
    assert.equal(files.webAudio, '0.1');
  },

  async 'a page, its script and its style sheet that name no encoding are read as UTF-8'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      // No <meta charset>, no BOM: only the server's charset can tell the page's encoding.
      'index.html': `<!doctype html><title>text</title><link rel="stylesheet" href="style.css">
<p id="text">café €</p><script src="text.js"></script>
<script>${reporterScript(reporter.url)}
const fetched = fetch('text.js').then((response) => response.headers.get('content-type'));
fetched.then((scriptType) => report({
  kind: 'text', characterSet: document.characterSet, page: document.getElementById('text').textContent,
  script: window.scriptText, style: getComputedStyle(document.getElementById('text'), '::after').content, scriptType,
}));
</script>`,
      'text.js': "window.scriptText = 'café €';\n",
      'style.css': '#text::after { content: "café €"; }\n',
    });
    launch(home, display, [], { TVL_WWW: www });
    const text = await reporter.next('text');
    assert.deepEqual(
      { characterSet: text.characterSet, page: text.page, script: text.script, style: text.style, scriptType: text.scriptType },
      { characterSet: 'UTF-8', page: 'café €', script: 'café €', style: '"café €"', scriptType: 'text/javascript; charset=utf-8' });
  },

  async 'files larger than the read-ahead arrive whole and in order, also as a range'() {
    const { display, home, reporter } = await startScene();
    // 13 MiB and a little: several chunks of reading ahead, and a last chunk that is not full.
    const size = 13 * 1024 * 1024 + 12345;
    const big = patterned(size, 7, 11);
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>big</title><script>${reporterScript(reporter.url)}
const checksum = ${checksum.toString()};
(async () => {
  try {
    const whole = await fetch('big.bin');
    const wholeBytes = new Uint8Array(await whole.arrayBuffer());
    const ranged = await fetch('big.bin', { headers: { Range: 'bytes=1000-' } });
    const rangedBytes = new Uint8Array(await ranged.arrayBuffer());
    report({ kind: 'big',
      whole: { status: whole.status, length: wholeBytes.length, sum: checksum(wholeBytes), contentLength: whole.headers.get('content-length') },
      ranged: { status: ranged.status, length: rangedBytes.length, sum: checksum(rangedBytes), contentRange: ranged.headers.get('content-range') } });
  } catch (error) { report({ kind: 'big', failure: String(error) }); }
})();
</script>`,
      'big.bin': big,
    });
    launch(home, display, [], { TVL_WWW: www });
    const result = await reporter.next('big');
    assert.equal(result.failure, undefined, result.failure);
    assert.deepEqual(result.whole, { status: 200, length: size, sum: checksum(big), contentLength: String(size) });
    assert.deepEqual(result.ranged,
      { status: 206, length: size - 1000, sum: checksum(big.subarray(1000)), contentRange: `bytes 1000-${size - 1}/${size}` });
  },
  // Large game responses taken whole are read through their stream; what a page can see must not change.
  async 'a large game file taken whole keeps the meaning of every body method'() {
    const { display, home, reporter } = await startScene();
    // Past the size from which a body taken whole is read through its stream.
    const pad = 'x'.repeat(5 * 1024 * 1024);
    const save = JSON.stringify({ level: 3, name: 'Mira', pad });
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>whole</title><script>${reporterScript(reporter.url)}
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error.name }));
(async () => {
  const out = { kind: 'whole' };
  const json = await fetch('data/save.json');
  const parsed = await json.json();
  out.json = { level: parsed.level, name: parsed.name, pad: parsed.pad.length };
  out.usedAfter = json.bodyUsed;
  out.again = await outcome(json.arrayBuffer());
  const bom = await (await fetch('data/bom.txt')).text();
  out.bom = { start: bom.slice(0, 6), length: bom.length };
  out.broken = await outcome((await fetch('data/broken.json')).json());
  const blob = await (await fetch('data/save.json')).blob();
  out.blob = { type: blob.type, size: blob.size, start: (await blob.slice(0, 25).text()) };
  const original = await fetch('data/save.json');
  const copy = original.clone();
  out.clones = [(await original.arrayBuffer()).byteLength, (await copy.arrayBuffer()).byteLength];
  const locked = await fetch('data/save.json');
  locked.body.getReader();
  out.locked = await outcome(locked.arrayBuffer());
  const ranged = await (await fetch('data/bom.txt', { headers: { Range: 'bytes=3-' } })).arrayBuffer();
  out.range = new TextDecoder().decode(ranged.slice(0, 5));
  out.made = await new Response('made here').text();
  if (typeof Response.prototype.bytes === 'function') out.bytes = Array.from((await (await fetch('data/bom.txt')).bytes()).subarray(0, 3));
  report(out);
})().catch((error) => report({ kind: 'whole', failure: String(error) }));
</script>`,
      'data/save.json': save,
      'data/bom.txt': `\ufeffcafé €${pad}`,
      'data/broken.json': `{"level":${pad}`,
    });
    launch(home, display, [], { TVL_WWW: www });
    const result = await reporter.next('whole', 120000);
    assert.equal(result.failure, undefined, result.failure);
    const expected = {
      kind: 'whole',
      json: { level: 3, name: 'Mira', pad: pad.length },
      usedAfter: true,
      again: { error: 'TypeError' },
      bom: { start: 'café €', length: 6 + pad.length },
      broken: { error: 'SyntaxError' },
      // As the engine types a fetched body's blob: by its MIME type alone.
      blob: { type: 'application/json', size: save.length, start: save.slice(0, 25) },
      clones: [save.length, save.length],
      locked: { error: 'TypeError' },
      range: 'café',
      made: 'made here',
    };
    if (result.bytes) expected.bytes = [0xef, 0xbb, 0xbf];
    const { receivedAt, ...seen } = result;
    assert.deepEqual(seen, expected);
  },

  // A body the page reads only later is drained through a clone meanwhile; HEAD carries no body; and a
  // small body, left to the engine, still ends an aborted read as the engine ends it.
  async 'a body read late, a HEAD request and an aborted small read show what the engine shows'() {
    const { display, home, reporter } = await startScene();
    const size = 6 * 1024 * 1024 + 7;
    const big = patterned(size, 13, 10);
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>late</title><script>${reporterScript(reporter.url)}
const checksum = ${checksum.toString()};
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error.name, isDOMException: error instanceof DOMException }));
const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const streamed = async (body) => {
  const reader = body.getReader();
  const parts = [];
  for (;;) { const { done, value } = await reader.read(); if (done) break; parts.push(value); }
  return new Uint8Array(await new Blob(parts).arrayBuffer());
};
(async () => {
  const out = { kind: 'late' };
  const first = await fetch('big.bin');
  const second = await fetch('big.bin');
  const third = await fetch('big.bin');
  const thirdBody = third.body;
  await later(1500);
  out.untouched = [first.bodyUsed, first.body.locked, second.bodyUsed, third.body === thirdBody, thirdBody.locked];
  const copy = first.clone();
  out.sums = [checksum(new Uint8Array(await first.arrayBuffer())), checksum(new Uint8Array(await copy.arrayBuffer())),
    checksum(await streamed(second.body)), checksum(await streamed(thirdBody))];
  out.used = [first.bodyUsed, copy.bodyUsed, second.bodyUsed];
  const head = await fetch('big.bin', { method: 'HEAD' });
  out.head = { status: head.status, length: head.headers.get('content-length'), body: (await head.arrayBuffer()).byteLength };
  const xhrHead = await new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('HEAD', 'big.bin');
    x.onloadend = () => resolve({ status: x.status, length: x.getResponseHeader('Content-Length'), text: x.responseText });
    x.send();
  });
  out.xhrHead = xhrHead;
  out.aborted = {};
  for (const method of ['arrayBuffer', 'text', 'blob']) {
    const controller = new AbortController();
    const response = await fetch('small.bin', { signal: controller.signal });
    const reading = response[method]();
    controller.abort();
    out.aborted[method] = await settle(reading);
  }
  report(out);
})().catch((error) => report({ kind: 'late', failure: String(error && error.stack || error) }));
</script>`,
      'big.bin': big,
      'small.bin': big.subarray(0, 1024 * 1024),
    });
    launch(home, display, [], { TVL_WWW: www });
    const result = await reporter.next('late', 120000);
    assert.equal(result.failure, undefined, result.failure);
    const sum = checksum(big);
    const abortError = { error: 'AbortError', isDOMException: true };
    assert.deepEqual({ ...result, receivedAt: undefined }, {
      kind: 'late',
      receivedAt: undefined,
      untouched: [false, false, false, true, false],
      sums: [sum, sum, sum, sum],
      used: [true, true, true],
      head: { status: 200, length: String(size), body: 0 },
      xhrHead: { status: 200, length: String(size), text: '' },
      aborted: { arrayBuffer: abortError, text: abortError, blob: abortError },
    });
  },
});
