// Large game files through the game scheme, in the real window: while one loads, read as a stream,
// whole, by an XMLHttpRequest, by a frame of the game or only after a while, the page's commands are
// answered and its animation frames keep coming; two loads at once both arrive intact; a page that
// navigates away mid-load, and a load aborted mid-way, leave the program serving; a synchronous request
// of any size ends with its bytes; a page held by a dialog or by a long script of its own mid-load gets
// its whole file afterwards and answers commands.
import assert from 'node:assert/strict';
import { closeSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeGame, programWindow, reporterScript, run, startScene, step, waitFor, x11 } from './harness.mjs';

const MIB = 1024 * 1024;
// Large enough that reading it takes the page many seconds, in the sanitizer build too; the files are
// written again for each scenario and go with its home.
const BIG_SIZE = 160 * MIB;
// Not a whole number of MiB: the last block is short.
const OTHER_SIZE = 64 * MIB + 12345;
const WAYS = ['stream', 'whole'];
// The other readers of a game: their loads are watched like the two ways above.
const READERS = ['xhr', 'frame', 'late'];
// The files a synchronous request reads: around the pacer's first window (2 MiB), and larger.
const SYNC_SIZES = [MIB, 2 * MIB - 1, 2 * MIB, 6 * MIB, 32 * MIB];
const TITLES = {
  stream: 'read as a stream', whole: 'read as a whole body', xhr: 'read by an XMLHttpRequest',
  frame: 'read whole by a frame of the game', late: 'fetched, then read whole only after a while',
};

// The first byte of every MiB block tells the block and the file, so that a piece delivered in the
// wrong place, or to the wrong load, shows.
const stampOf = (block, tag) => (block * 7 + tag * 101) & 0xff;

function writeStampedFile(path, size, tag) {
  const block = Buffer.alloc(MIB);
  for (let i = 0; i < MIB; i += 1) block[i] = (i * 31 + (i >> 8) + tag) & 0xff;
  const fd = openSync(path, 'w');
  for (let index = 0; index * MIB < size; index += 1) {
    block[0] = stampOf(index, tag);
    writeSync(fd, block, 0, Math.min(MIB, size - index * MIB));
  }
  closeSync(fd);
}

const PAGE_SCRIPT = `
const MIB = ${MIB};
const stampOf = ${stampOf.toString()};
const invoke = (command) => window.__TVL_IPC__.invoke(command, {});
// Every way calls reading() once the body is on its way: the stream after its first chunk, the others
// as soon as the body is asked for.
const READS = {
  async stream(file, signal, take, reading) {
    const reader = (await fetch(file, { cache: 'no-store', signal })).body.getReader();
    for (let first = true; ; first = false) {
      const { done, value } = await reader.read();
      if (done) return;
      take(value);
      if (first) reading();
    }
  },
  async whole(file, signal, take, reading) {
    const body = (await fetch(file, { cache: 'no-store', signal })).arrayBuffer();
    reading();
    take(new Uint8Array(await body));
  },
  async xhr(file, signal, take, reading) {
    const request = new XMLHttpRequest();
    request.open('GET', file);
    request.responseType = 'arraybuffer';
    const body = new Promise((resolve, reject) => {
      request.onload = () => resolve(request.response);
      request.onerror = () => reject(new Error('the request failed'));
    });
    request.send();
    reading();
    take(new Uint8Array(await body));
  },
  // The frame is part of the page from the start: a frame added to a page makes the engine set up its
  // drawing anew, which alone held back animation frames for seconds in the sanitizer build.
  async frame(file, signal, take, reading) {
    const body = document.getElementById('frame').contentWindow.readWhole(file);
    reading();
    take(await body);
  },
  // Each byte as one character of the text, through the charset that maps bytes to characters.
  sync(file, signal, take, reading) {
    const request = new XMLHttpRequest();
    request.open('GET', file, false);
    request.overrideMimeType('text/plain; charset=x-user-defined');
    reading();
    request.send();
    const text = request.responseText;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i) & 0xff;
    take(bytes);
  },
  async late(file, signal, take, reading) {
    const response = await fetch(file, { cache: 'no-store', signal });
    reading();
    await new Promise((resolve) => setTimeout(resolve, 2000));
    take(new Uint8Array(await response.arrayBuffer()));
  },
};
// The length of a file read the given way, and how many of its blocks do not start with their stamp.
async function load(file, way, tag, reading = () => {}, signal = undefined) {
  let length = 0;
  let misplaced = 0;
  const take = (bytes) => {
    for (let at = (MIB - (length % MIB)) % MIB; at < bytes.length; at += MIB) {
      if (bytes[at] !== stampOf((length + at) / MIB, tag)) misplaced += 1;
    }
    length += bytes.length;
  };
  await READS[way](file, signal, take, reading);
  return { length, misplaced };
}
const TASKS = {
  // Commands go one after another from when the body is on its way until it has arrived, each noted
  // as [sent, answered], the one unanswered at the end as [sent, null]; every animation frame is noted.
  async live({ way }) {
    const frames = [];
    const commands = [];
    let loading = true;
    let commandFailure;
    const frame = () => { frames.push(performance.now()); if (loading) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    const started = performance.now();
    let unanswered;
    const sendCommands = async () => {
      while (loading) {
        unanswered = performance.now();
        await invoke('gpu_info');
        commands.push([unanswered, performance.now()]);
        unanswered = undefined;
      }
    };
    const loaded = await load('big.bin', way, 1, () => { sendCommands().catch((error) => { commandFailure = String(error); }); });
    const ended = performance.now();
    loading = false;
    if (unanswered !== undefined) commands.push([unanswered, null]);
    return { ...loaded, started, ended, commands, frames, commandFailure };
  },
  async together() {
    const [big, other] = await Promise.all([load('big.bin', 'stream', 1), load('other.bin', 'whole', 2)]);
    return { big, other };
  },
  // Both loads are under way when the page leaves; nothing is reported from here.
  leave() {
    load('other.bin', 'whole', 2).catch(() => {});
    load('big.bin', 'stream', 1, () => { location.href = 'second.html'; }).catch(() => {});
    return new Promise(() => {});
  },
  async abort({ way }) {
    const controller = new AbortController();
    try {
      await load('big.bin', way, 1, () => controller.abort(), controller.signal);
      return { ended: 'completed' };
    } catch (error) {
      return { ended: error.name, message: error.message };
    }
  },
  load({ way }) { return load('big.bin', way, 1); },
  async sync({ files }) {
    const loads = [];
    for (const file of files) loads.push(await load(file, 'sync', 3));
    return { loads };
  },
  // The page is held after the first chunk of a large file, by a dialog the test closes or by a script
  // of its own; once it goes on it reads the rest, and a command sent at the end is answered.
  async held({ how }) {
    const loaded = await load('big.bin', 'stream', 1, () => {
      if (how === 'alert') {
        // Told first: the dialog holds everything the page would send.
        report({ kind: 'alert-shown' }).then(() => alert('held'));
      } else {
        for (const until = performance.now() + 3000; performance.now() < until;);
      }
    });
    const sent = performance.now();
    await invoke('gpu_info');
    return { ...loaded, commandMs: performance.now() - sent };
  },
};
onInstruction(async (instruction) => {
  const kind = instruction.task + (instruction.way ? '-' + instruction.way : '');
  try {
    report({ kind, ...await TASKS[instruction.task](instruction) });
  } catch (error) {
    report({ kind, failure: String(error && error.stack || error) });
  }
});
// Ready once frames come steadily: drawing a page with a frame is set up anew shortly after its load,
// which holds back frames for a while (seconds in the sanitizer build) whatever else the page does.
const steadily = () => new Promise((resolve) => {
  const given = performance.now() + 30000;
  let last = performance.now();
  let steady = 0;
  const frame = (now) => {
    steady = now - last < 100 ? steady + 1 : 0;
    last = now;
    if (steady >= 20 || now > given) resolve();
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
addEventListener('load', () => steadily().then(() => report({ kind: 'ready' })));
`;

// A game of two pages with the large files, and the program on it, its first page loaded.
async function startGame({ other = false, sync = false } = {}) {
  const { display, home, reporter } = await startScene();
  const www = makeGame(home, {
    'index.html': `<!doctype html><title>big loads</title><iframe id="frame" src="frame.html"></iframe>
<script>${reporterScript(reporter.url)}${PAGE_SCRIPT}</script>`,
    'frame.html': `<!doctype html><title>frame</title><script>
window.readWhole = async (file) => new Uint8Array(await (await fetch(file, { cache: 'no-store' })).arrayBuffer());
</script>`,
    'second.html': `<!doctype html><title>second</title><script>${reporterScript(reporter.url)}
addEventListener('load', async () => {
  await report({ kind: 'second' });
  try { report({ kind: 'second-answer', adapters: (await window.__TVL_IPC__.invoke('gpu_info', {})).adapters.length }); }
  catch (error) { report({ kind: 'second-answer', failure: String(error) }); }
});
</script>`,
  });
  writeStampedFile(join(www, 'big.bin'), BIG_SIZE, 1);
  if (other) writeStampedFile(join(www, 'other.bin'), OTHER_SIZE, 2);
  if (sync) SYNC_SIZES.forEach((size) => writeStampedFile(join(www, `sync-${size}.bin`), size, 3));
  const program = launch(home, display, [], { TVL_WWW: www });
  await reporter.next('ready');
  const ask = async (task, way, details = {}) => {
    reporter.send({ task, way, ...details });
    const answer = await reporter.next(way ? `${task}-${way}` : task, 300000);
    assert.equal(answer.failure, undefined, answer.failure);
    return answer;
  };
  return { display, home, reporter, program, ask };
}

// Still running, no sanitizer or GLib complaint on its output, and nothing in its log but its start.
function assertCalm(program, home) {
  assert.equal(program.child.exitCode, null, `the program ended: ${program.output()}`);
  assert.equal(program.child.signalCode, null, `the program was killed: ${program.output()}`);
  assert.doesNotMatch(program.output(), /CRITICAL|AddressSanitizer|runtime error/);
  assert.deepEqual(home.log().trim().split('\n').filter((line) => line && !/ start: /.test(line)), [], 'the log holds only the start line');
}

const intact = (size) => ({ length: size, misplaced: 0 });

const scenarios = {};
for (const way of [...WAYS, ...READERS]) {
  scenarios[`while a large file loads ${TITLES[way]}, commands are answered and frames keep coming`] = async () => {
    const { ask } = await startGame();
    const live = await ask('live', way);
    assert.equal(live.commandFailure, undefined, live.commandFailure);
    assert.deepEqual({ length: live.length, misplaced: live.misplaced }, intact(BIG_SIZE));
    const duration = live.ended - live.started;
    const waits = live.commands.map(([sent, answered]) => (answered ?? live.ended) - sent);
    const longest = Math.max(...waits);
    const frames = live.frames.filter((t) => t > live.started && t < live.ended);
    const marks = [live.started, ...frames, live.ended];
    const gaps = marks.slice(1).map((t, i) => t - marks[i]);
    const longestWithoutFrame = Math.max(...gaps);
    const longestGapStart = marks[gaps.indexOf(longestWithoutFrame)] - live.started;
    step(`${way} load: ${Math.round(duration)} ms; ${waits.length} commands, the longest wait ${Math.round(longest)} ms; ` +
      `${frames.length} frames during the load, the longest time without one ${Math.round(longestWithoutFrame)} ms`);
    // A command, or the next frame, waits at most for the page's process to take what was sent before
    // it, a small part of the file: the load's time is the yardstick, as a busy machine slows both.
    // Unpaced, a command waited 38-47% of the load; paced, 2-3%, and a frame at most 10% while the
    // whole test suite ran beside it. Taken by the engine's own buffering (an XMLHttpRequest, a frame,
    // a body left unread), the page showed two frames a second.
    const limit = duration / 4;
    assert.ok(waits.length >= 3 && longest < limit,
      `while the ${way} load ran (${Math.round(duration)} ms), ${waits.length} commands were sent one after another ` +
      `and the longest waited ${Math.round(longest)} ms for its answer (expected: at least 3 commands, none waiting a ` +
      `quarter of the load); answers at ${live.commands.slice(0, 5).map(([, answered]) =>
        (answered === null ? 'none by the end' : `${Math.round(answered - live.started)} ms`)).join(', ')}`);
    assert.ok(frames.length >= 3 && longestWithoutFrame < limit,
      `${frames.length} animation frames came while the ${way} load ran (${Math.round(duration)} ms), the longest ` +
      `time without one ${Math.round(longestWithoutFrame)} ms from ${Math.round(longestGapStart)} ms into the load ` +
      '(expected: at least 3, never a quarter of the load without one)');
  };
}

Object.assign(scenarios, {
  async 'two large loads at once both arrive whole'() {
    const { ask } = await startGame({ other: true });
    const { big, other } = await ask('together');
    assert.deepEqual({ big, other }, { big: intact(BIG_SIZE), other: intact(OTHER_SIZE) });
  },

  async 'a page that navigates away mid-load is followed by a page that answers commands'() {
    const { home, reporter, program } = await startGame({ other: true });
    reporter.send({ task: 'leave' });
    await reporter.next('second');
    const answer = await reporter.next('second-answer');
    assert.equal(answer.failure, undefined, answer.failure);
    assert.equal(typeof answer.adapters, 'number');
    assertCalm(program, home);
  },

  async 'a load aborted mid-way ends with an abort, and the same file loads again'() {
    const { home, program, ask } = await startGame();
    for (const way of WAYS) {
      const { ended, message } = await ask('abort', way);
      assert.equal(ended, 'AbortError', `the ${way} load aborted mid-way ended with ${ended}: ${message}`);
    }
    const again = await ask('load', 'stream');
    assert.deepEqual({ length: again.length, misplaced: again.misplaced }, intact(BIG_SIZE));
    assertCalm(program, home);
  },
});

Object.assign(scenarios, {
  async 'a synchronous request of a game file of any size ends with its bytes'() {
    const { home, program, ask } = await startGame({ sync: true });
    const { loads } = await ask('sync', undefined, { files: SYNC_SIZES.map((size) => `sync-${size}.bin`) });
    assert.deepEqual(loads, SYNC_SIZES.map(intact));
    assertCalm(program, home);
  },

  async 'a page held by a dialog mid-load gets its whole file afterwards and answers commands'() {
    const { display, home, reporter, program, ask } = await startGame();
    const held = ask('held', undefined, { how: 'alert' });
    await reporter.next('alert-shown');
    // The dialog takes the key once the window is active; a busy machine may need more than one.
    const window = await waitFor('the program window', () => programWindow(display), 10000);
    await waitFor('the page going on past its dialog', () => {
      if (reporter.messages.some((m) => m.kind === 'held')) return true;
      x11(display, 'xdotool', 'windowactivate', '--sync', window, 'key', 'Return');
      return false;
    }, 60000, 1000);
    const { length, misplaced } = await held;
    assert.deepEqual({ length, misplaced }, intact(BIG_SIZE));
    assertCalm(program, home);
  },

  async 'a page held by a long script of its own mid-load gets its whole file afterwards and answers commands'() {
    const { home, program, ask } = await startGame();
    const { length, misplaced, commandMs } = await ask('held', undefined, { how: 'script' });
    assert.deepEqual({ length, misplaced }, intact(BIG_SIZE));
    step(`the command after the load was answered in ${Math.round(commandMs)} ms`);
    assertCalm(program, home);
  },
});

await run(scenarios);
