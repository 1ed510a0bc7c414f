// The program itself under a virtual display: its page, command bridge, fallback page, single
// instance and start-up wait.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launch, makeGame, makeHome, onCleanup, programWindow, reporterScript, run, sleep, startDisplay, startScene, step,
  waitFor, x11,
} from './harness.mjs';

function pixel(display, x, y) {
  const text = x11(display, 'sh', '-c', `import -window root -depth 8 -crop 1x1+${x}+${y} txt:- | tail -n 1`);
  return text.match(/#[0-9A-F]{6}\b/i)[0].toUpperCase();
}

const readyPage = (reporter) => `<!doctype html><title>ready</title><script>${reporterScript(reporter.url)}
report({ kind: 'ready', at: Date.now() });
</script>`;

// Starts the program with `firstEnv`, minimises its window, runs `between` and launches it again with the
// arguments and `env`: the second launch must end with 0, write no start line and bring the first
// window back to the front, and the guard must have had nothing to warn of. Both launches run through
// `wrapper` (see launch).
async function secondLaunchWhileMinimised({ args = [], env = {}, firstEnv = {}, wrapper = [], between = () => {} } = {}) {
  const { display, home, reporter } = await startScene();
  const www = makeGame(home, { 'index.html': readyPage(reporter) });
  const first = launch(home, display, [], { TVL_WWW: www, ...firstEnv }, wrapper);
  await reporter.next('ready');
  const window = await waitFor('the program window', () => programWindow(display));
  x11(display, 'xdotool', 'windowminimize', '--sync', window);
  between();
  const second = launch(home, display, args, { TVL_WWW: www, ...env }, wrapper);
  let ended = null;
  second.exited.then((result) => { ended = result; });
  // A launch that missed the running instance opens a window of its own and does not end.
  assert.deepEqual(await waitFor('the second launch to end', () => ended, 30000), { code: 0, signal: null },
    second.output());
  await waitFor('the first window back in front',
    () => x11(display, 'xdotool', 'getactivewindow') === window, 10000);
  assert.ok(!x11(display, 'xprop', '-id', window, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'));
  assert.equal(first.child.exitCode, null, first.output());
  assert.equal(home.log().match(/ start: /g)?.length ?? 0, 1, 'the second launch writes no start line');
  assert.doesNotMatch(home.log(), /single-instance/);
  return { home, second };
}

// The login session's runtime folder, /run/user/UID: made private for the scenario when the machine
// has none, and then removed again at clean-up.
function sessionRuntimeFolder() {
  const folder = join('/run/user', String(process.getuid()));
  for (const [path, mode] of [['/run/user', 0o755], [folder, 0o700]]) {
    if (existsSync(path)) continue;
    mkdirSync(path, { mode });
    onCleanup(() => rmSync(path, { recursive: true, force: true }));
  }
  const { mode, uid } = lstatSync(folder);
  assert.ok(uid === process.getuid() && (mode & 0o077) === 0, `${folder} on this machine is not private`);
  return folder;
}

// Another user on this machine; the tests run as root, which may give it folders.
const OTHER_USER = 65534;

// A folder of the scenario's own, removed at clean-up.
function scratchFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'tvl-e2e-runtime-'));
  onCleanup(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A folder in `parent` with exactly this mode, owned by `uid`.
function folderWithMode(parent, name, mode, uid = process.getuid()) {
  const folder = join(parent, name);
  mkdirSync(folder);
  chmodSync(folder, mode);
  chownSync(folder, uid, process.getgid());
  return folder;
}

// XDG_RUNTIME_DIR values that name no private folder of this user: a launch given one must still find
// the instance that the session started.
const unusableRuntimeFolders = {
  'a folder that does not exist': () => join(scratchFolder(), 'missing'),
  'a file': () => {
    const file = join(scratchFolder(), 'file');
    writeFileSync(file, '', { mode: 0o600 });
    return file;
  },
  'the shared /tmp': () => '/tmp',
  'a folder of another user, as after su': () => folderWithMode(scratchFolder(), 'theirs', 0o700, OTHER_USER),
  "the user's own folder open to others": () => folderWithMode(scratchFolder(), 'open', 0o755),
};

const unusableRuntimeScenarios = Object.fromEntries(Object.entries(unusableRuntimeFolders).map(([what, make]) => [
  `a launch whose XDG_RUNTIME_DIR names ${what} hands over to the instance that the session started`,
  async () => {
    const session = sessionRuntimeFolder();
    await secondLaunchWhileMinimised({ env: { XDG_RUNTIME_DIR: make() }, firstEnv: { XDG_RUNTIME_DIR: session } });
  },
]));

// Runs the program in a mount namespace without the login sessions' runtime folders, whatever this
// machine or another test has made there.
const withoutSessionFolders = ['unshare', '--mount', '--', 'sh', '-c',
  '[ ! -d /run/user ] || mount -t tmpfs tvl-no-sessions /run/user; exec "$@"', 'sh'];

// The first name of the private folder that a launch without a runtime folder makes in the temporary folder.
const FALLBACK_NAME = `com.quorrane.tarvello-${process.getuid()}`;

// Launches that find different runtime folders, or none and fall back to the temporary folder: every
// pair uses one data folder, and so must keep one window, in either order.
const runtimeFolders = {
  'a private XDG_RUNTIME_DIR': {},
  'none (the temporary folder)': { XDG_RUNTIME_DIR: undefined },
};
const runtimePairScenarios = Object.fromEntries([
  ['none (the temporary folder)', 'a private XDG_RUNTIME_DIR'],
  ['a private XDG_RUNTIME_DIR', 'none (the temporary folder)'],
].map(([first, second]) => [
  `a launch whose runtime folder is ${second} hands over to one whose is ${first}`,
  async () => {
    const temp = folderWithMode(scratchFolder(), 'tmp', 0o1777);
    await secondLaunchWhileMinimised({ firstEnv: { ...runtimeFolders[first], TMPDIR: temp },
      env: { ...runtimeFolders[second], TMPDIR: temp }, wrapper: withoutSessionFolders });
  },
]));

await run({
  async 'the game page is served from game:// and talks to the program through the bridge only'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>checks</title><body><script>${reporterScript(reporter.url)}
(async () => {
  const out = { kind: 'checks', href: location.href };
  const failure = async (name, args) => {
    try { await window.__TVL_IPC__.invoke(name, args); return 'resolved'; } catch (error) { return error.message; }
  };
  out.unknown = await failure('no_such_command');
  out.trailingBlank = await failure('gpu_info ');
  out.plugin = await failure('plugin:window-placement|save_placement');
  out.bytesPayload = await failure('set_gpu', new Uint8Array([1, 2, 3]));
  out.bufferPayload = await failure('set_gpu', new ArrayBuffer(2));
  out.gpuInfo = await window.__TVL_IPC__.invoke('gpu_info', new Uint8Array([7]));
  out.webkit = typeof window.webkit;
  const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(menu);
  out.contextMenuBlocked = menu.defaultPrevented;
  const frame = document.createElement('iframe');
  frame.src = 'frame.html';
  document.body.appendChild(frame);
  await new Promise((resolve) => { frame.onload = resolve; });
  out.frameBridge = typeof frame.contentWindow.__TVL_IPC__;
  // Globals of this page that a plain page of the same origin does not have, but for the reporter's.
  out.globals = Object.getOwnPropertyNames(window)
    .filter((name) => !(name in frame.contentWindow) && !['report', 'onInstruction'].includes(name)
      && String(Number(name)) !== name);
  report(out);
})();
</script>`,
      'frame.html': '<!doctype html><p>frame</p>',
    });
    const program = launch(home, display, [], { TVL_WWW: www });
    const checks = await reporter.next('checks');
    assert.equal(checks.href, 'game://localhost/index.html');
    assert.equal(checks.unknown, 'Command no_such_command not found');
    assert.equal(checks.trailingBlank, 'Command gpu_info  not found');
    assert.equal(checks.plugin, 'Command plugin:window-placement|save_placement not allowed by ACL');
    const bytesError = 'invalid args `choice` for command `set_gpu`: '
      + 'command set_gpu expected a value for key choice but the IPC call used a bytes payload';
    assert.equal(checks.bytesPayload, bytesError);
    assert.equal(checks.bufferPayload, bytesError);
    assert.deepEqual(Object.keys(checks.gpuInfo), ['choice', 'started', 'adapters']);
    assert.deepEqual(checks.globals, ['__TVL_IPC__']);
    assert.equal(checks.webkit, 'undefined');
    assert.equal(checks.contextMenuBlocked, true, 'the start-up script runs in the main frame');
    assert.equal(checks.frameBridge, 'undefined', 'frames get no bridge');
    assert.equal(program.child.exitCode, null, program.output());
  },

  async 'a game folder without index.html shows the fallback page'() {
    const display = await startDisplay();
    const home = makeHome();
    const empty = join(home.root, 'empty');
    mkdirSync(empty);
    const program = launch(home, display, [], { TVL_WWW: empty });
    const window = await waitFor('the program window', () => programWindow(display));
    await waitFor('the blue fallback page', () => pixel(display, 640, 200) === '#0050E0', 30000, 250);
    // F11 on the fallback page reaches toggle_fullscreen: the shell's own page is the program's own.
    const state = () => x11(display, 'xprop', '-id', window, '_NET_WM_STATE');
    await waitFor('full screen without a placement file', () => state().includes('FULLSCREEN'));
    x11(display, 'xdotool', 'windowactivate', '--sync', window, 'key', 'F11');
    await waitFor('out of full screen', () => !state().includes('FULLSCREEN'));
    assert.equal(program.child.exitCode, null, program.output());
  },

  async 'without a display and without a running instance it says it could not start and ends with 0'() {
    const home = makeHome();
    const program = launch(home, undefined, [], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
    assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output());
    const line = 'Tarvello could not start: cannot open a display: GTK could not be initialised (is DISPLAY set?)';
    assert.ok(program.output().includes(line), program.output());
    assert.match(home.log(), new RegExp(`^\\[\\d+\\] pid ${program.child.pid} ${line.replace(/[()?]/g, '\\$&')}\n$`));
  },

  async 'a second launch hands over to the running window and ends with 0'() {
    await secondLaunchWhileMinimised({ args: ['--some', 'argument'] });
  },

  async 'ten launches at once keep one window'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, { 'index.html': readyPage(reporter) });
    const launches = Array.from({ length: 10 }, () => launch(home, display, [], { TVL_WWW: www }));
    const ended = [];
    for (const program of launches) program.exited.then((result) => ended.push(result));
    await reporter.next('ready');
    await waitFor('all but one launch to end', () => ended.length === 9, 30000);
    assert.deepEqual(ended, Array(9).fill({ code: 0, signal: null }));
    await sleep(2000);
    const windows = x11(display, 'xdotool', 'search', '--onlyvisible', '--name', '^Tarvello$').split('\n');
    assert.equal(windows.length, 1);
    assert.equal(reporter.all('ready').length, 1);
    assert.equal(home.log().match(/ start: /g)?.length ?? 0, 1, home.log());
  },

  async 'a second launch without a display of its own still hands over'() {
    const { home, second } = await secondLaunchWhileMinimised({ env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.doesNotMatch(second.output(), /could not start/);
    assert.doesNotMatch(home.log(), /could not start/);
  },

  async 'a launch without XDG_RUNTIME_DIR hands over to the instance that the session started'() {
    const session = sessionRuntimeFolder();
    await secondLaunchWhileMinimised({ env: { XDG_RUNTIME_DIR: undefined }, firstEnv: { XDG_RUNTIME_DIR: session } });
  },

  async 'two launches without XDG_RUNTIME_DIR keep one instance'() {
    sessionRuntimeFolder();
    const noRuntime = { XDG_RUNTIME_DIR: undefined };
    await secondLaunchWhileMinimised({ env: noRuntime, firstEnv: noRuntime });
  },

  ...unusableRuntimeScenarios,

  async 'two launches without a runtime folder keep one instance when another user took the fallback folder first'() {
    const temp = folderWithMode(scratchFolder(), 'tmp', 0o1777);
    folderWithMode(temp, FALLBACK_NAME, 0o755, OTHER_USER);
    const noRuntime = { XDG_RUNTIME_DIR: undefined, TMPDIR: temp };
    await secondLaunchWhileMinimised({ env: noRuntime, firstEnv: noRuntime, wrapper: withoutSessionFolders });
  },

  ...runtimePairScenarios,

  async 'a launch without a runtime folder hands over when another user took the fallback folder\'s first name and freed it since'() {
    const temp = folderWithMode(scratchFolder(), 'tmp', 0o1777);
    const taken = folderWithMode(temp, FALLBACK_NAME, 0o755, OTHER_USER);
    const noRuntime = { XDG_RUNTIME_DIR: undefined, TMPDIR: temp };
    await secondLaunchWhileMinimised({ env: noRuntime, firstEnv: noRuntime, wrapper: withoutSessionFolders,
      between: () => rmSync(taken, { recursive: true }) });
  },

  async 'two launches without a runtime folder keep one instance when the temporary folder is full'() {
    const temp = join(scratchFolder(), 'tmp');
    mkdirSync(temp);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,nr_inodes=16,mode=1777', 'tvl-test-full-tmp', temp]);
    // Lazily: the browser's helper processes may still be ending.
    onCleanup(() => execFileSync('umount', ['--lazy', temp]));
    // Every file entry taken: nothing more can be made there, neither a folder nor a socket.
    for (let i = 0; i < 100; i += 1) {
      try { writeFileSync(join(temp, `filler-${i}`), ''); } catch { break; }
    }
    assert.throws(() => mkdirSync(join(temp, 'one more')), /ENOSPC/);
    const noRuntime = { XDG_RUNTIME_DIR: undefined, TMPDIR: temp };
    await secondLaunchWhileMinimised({ env: noRuntime, firstEnv: noRuntime, wrapper: withoutSessionFolders });
  },

  async 'a launch that finds the guard held by something that takes no hand-over says so and runs after a short wait'() {
    // Nothing listens; or a listener reads the hand-over and closes without answering, as an instance
    // that is ending does.
    for (const listener of ['none', 'closes unanswered']) {
      step(`listener: ${listener}`);
      const { display, home, reporter } = await startScene();
      const www = makeGame(home, { 'index.html': readyPage(reporter) });
      const dataFolder = join(home.env.XDG_DATA_HOME, 'com.quorrane.tarvello');
      mkdirSync(dataFolder, { recursive: true });
      if (listener === 'closes unanswered') {
        const socketPath = join(dataFolder, 'ending.sock');
        const server = createServer((connection) => connection.once('data', () => connection.destroy()));
        await new Promise((resolve) => server.listen(socketPath, resolve));
        onCleanup(() => server.close());
        symlinkSync(socketPath, join(dataFolder, 'instance.sock'));
      }
      // In a process group of its own, so that the holder and its command end together.
      const holder = spawn('flock', [join(dataFolder, 'instance.lock'), 'sh', '-c', 'echo held; exec sleep 600'],
        { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
      onCleanup(() => process.kill(-holder.pid));
      let held = false;
      holder.stdout.on('data', () => { held = true; });
      await waitFor('the lock to be held', () => held, 10000);
      const started = Date.now();
      const program = launch(home, display, [], { TVL_WWW: www });
      await reporter.next('ready');
      assert.ok(Date.now() - started >= 5000, 'the launch waited for the holder to take hand-overs');
      assert.match(home.log(), /\] pid \d+ another instance holds \S+instance\.lock but took no hand-over for 5 s: this one runs as well\n/);
      assert.equal(program.child.exitCode, null, program.output());
    }
  },

  async '--after waits for the named process before starting'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, { 'index.html': readyPage(reporter) });
    const previous = spawn('sleep', ['3']);
    const previousEnded = new Promise((resolve) => previous.on('exit', () => resolve(Date.now())));
    launch(home, display, ['--after', String(previous.pid)], { TVL_WWW: www });
    const ready = await reporter.next('ready');
    assert.ok(ready.receivedAt >= await previousEnded, 'the page loaded only after the named process ended');
    assert.doesNotMatch(home.log(), /still running/);
  },

  async 'a window that cannot be made five times ends in the error dialog and exit code 1'() {
    const display = await startDisplay();
    const home = makeHome();
    // A file where the browser data folder must go: every window attempt fails.
    mkdirSync(join(home.env.XDG_DATA_HOME, 'com.quorrane.tarvello'), { recursive: true });
    writeFileSync(join(home.env.XDG_DATA_HOME, 'com.quorrane.tarvello', 'EBWebView'), 'not a folder');
    const program = launch(home, display);
    const dialog = await waitFor('the error dialog',
      () => { try { return x11(display, 'xdotool', 'search', '--onlyvisible', '--name', '^Tarvello$'); } catch { return ''; } },
      30000, 250);
    const attempts = home.log().match(/window attempt \d: [^\n]*/g);
    assert.deepEqual(attempts.map((line) => line.slice(0, 16)),
      ['window attempt 0', 'window attempt 1', 'window attempt 2', 'window attempt 3', 'window attempt 4']);
    assert.match(home.log(), /Tarvello could not open its window \(WebView2\): cannot create the browser data folder/);
    assert.equal(program.child.exitCode, null, 'the program waits for the dialog');
    x11(display, 'xdotool', 'windowactivate', '--sync', dialog.split('\n')[0], 'key', 'Return');
    assert.deepEqual(await program.exited, { code: 1, signal: null });
  },

  async 'a per-user folder that cannot be found stops the setup with its error'() {
    const display = await startDisplay();
    const home = makeHome();
    const program = launch(home, display, [], { HOME: '', XDG_CONFIG_HOME: '' });
    const ended = await program.exited;
    assert.notEqual(ended.code, 0);
    assert.match(program.output(), /^Failed to setup app: cannot resolve the configuration folder/m);
    assert.equal(home.log(), '', 'nothing is logged');
  },

  async 'closing the window saves its placement, which the next start restores'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, { 'index.html': readyPage(reporter) });
    const state = (window) => x11(display, 'xprop', '-id', window, '_NET_WM_STATE');

    const first = launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    let window = await waitFor('the program window', () => programWindow(display));
    await waitFor('full screen without a placement file', () => state(window).includes('FULLSCREEN'));
    x11(display, 'xdotool', 'windowactivate', '--sync', window, 'key', 'F11');
    await waitFor('maximised, out of full screen', () => !state(window).includes('FULLSCREEN') &&
      state(window).includes('MAXIMIZED_VERT'));
    x11(display, 'xdotool', 'windowactivate', '--sync', window, 'key', 'alt+F4');
    assert.deepEqual(await first.exited, { code: 0, signal: null }, first.output());
    const saved = JSON.parse(readFileSync(home.placementPath, 'utf8'));
    assert.deepEqual(Object.keys(saved), ['main']);
    assert.equal(saved.main.maximized, true);
    assert.equal(saved.main.fullscreen, false);

    reporter.messages.length = 0;
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    window = await waitFor('the program window again', () => programWindow(display));
    await waitFor('the saved maximised placement', () => state(window).includes('MAXIMIZED_VERT'));
    await sleep(1000);
    assert.ok(!state(window).includes('FULLSCREEN'), 'a saved placement replaces the first-start full screen');
  },
});
