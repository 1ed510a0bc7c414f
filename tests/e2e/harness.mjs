// Shared pieces of the end-to-end tests: a virtual display with a window manager, a private home for
// the program, a loopback WebSocket on which test pages report, and the program itself.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

export const PROGRAM = process.env.TVL_PROGRAM;
if (!PROGRAM) throw new Error('TVL_PROGRAM must name the program under test');

const cleanups = [];
export function onCleanup(action) { cleanups.push(action); }
export async function cleanup() {
  while (cleanups.length) {
    try { await cleanups.pop()(); } catch (error) { console.error('cleanup:', error); }
  }
}

export function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Every limit of a wait is multiplied by TVL_E2E_WAIT_SCALE, so that a slow or busy machine can be
// given more time while a real hang still fails. The default leaves room for a fresh 2-core machine
// that is busy with other work.
export const WAIT_SCALE = (() => {
  const text = process.env.TVL_E2E_WAIT_SCALE ?? '3';
  const scale = Number(text);
  if (!(scale > 0)) throw new Error(`TVL_E2E_WAIT_SCALE must be a positive number, not "${text}"`);
  return scale;
})();

// Each step of a scenario is printed with the time since the scenario began, so that a time-out
// shows where the run stood.
let scenarioStart = Date.now();
const elapsed = () => `${((Date.now() - scenarioStart) / 1000).toFixed(3)} s`;
export function step(what) { console.log(`[${elapsed()}] ${what}`); }

export async function waitFor(what, check, timeoutMs = 30000, stepMs = 100) {
  const limitMs = timeoutMs * WAIT_SCALE;
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (${limitMs / 1000} s, at ${elapsed()})`);
    await sleep(stepMs);
  }
}

// Xvfb on a display number it picks itself, and openbox so that maximise and full screen work. Without
// `keyRepeat`, a key that a busy machine leaves down for long between xdotool's press and release is
// typed once, not again and again.
export async function startDisplay({ keyRepeat = true } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', ...(keyRepeat ? [] : ['-r'])], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  step(`display ${display} started`);
  onCleanup(() => xvfb.kill());
  // openbox runs its start-up command once it manages windows and holds its key bindings (alt+F4);
  // the root window's properties come earlier, and a missing one still lets xprop succeed.
  const marks = mkdtempSync(join(tmpdir(), 'tvl-wm-'));
  onCleanup(() => rmSync(marks, { recursive: true, force: true }));
  const readyMark = join(marks, 'ready');
  const openbox = spawn('openbox', ['--startup', `touch '${readyMark}'`],
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
  let openboxErrors = '';
  openbox.stderr.on('data', (chunk) => { openboxErrors += chunk; });
  const reportEnd = (code, signal) => step(`the window manager ended (code ${code}, signal ${signal}): ${openboxErrors.trim()}`);
  openbox.on('exit', reportEnd);
  onCleanup(() => { openbox.off('exit', reportEnd); openbox.kill(); });
  await waitFor('the window manager', () => existsSync(readyMark), 20000);
  step('window manager ready');
  return display;
}

// A private home: the program's log, settings, placement and browser data go below it.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'tvl-e2e-'));
  // The browser's helper processes may still be writing their caches while they end after the program.
  onCleanup(() => waitFor(`the program's home ${root} removed`, () => {
    try {
      rmSync(root, { recursive: true, force: true });
      return true;
    } catch {
      return false;
    }
  }, 20000, 200));
  const runtime = join(root, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  return {
    root,
    env: {
      HOME: root,
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_RUNTIME_DIR: runtime,
    },
    logPath: join(root, 'data', 'com.quorrane.tarvello', 'app.log'),
    settingsPath: join(root, 'config', 'com.quorrane.tarvello', 'settings.json'),
    placementPath: join(root, 'config', 'com.quorrane.tarvello', '.window-state.json'),
    log() { return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8') : ''; },
  };
}

// A default browser of the test's own for http, https and mailto that only writes down what it was
// asked to open; `opened()` gives those addresses in the order they came.
export function recordDefaultBrowser(home) {
  const opened = join(home.root, 'opened.txt');
  const recorder = join(home.root, 'recorder.sh');
  writeFileSync(recorder, `#!/bin/sh\necho "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(home.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(home.env.XDG_DATA_HOME, 'applications', 'tvl-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nNoDisplay=true\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n');
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\n' +
    'x-scheme-handler/https=tvl-recorder.desktop\nx-scheme-handler/http=tvl-recorder.desktop\n' +
    'x-scheme-handler/mailto=tvl-recorder.desktop\n');
  return { opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []) };
}

// The first report of each kind is a step: a page loaded, a command answered, an event came.
function noteReport(messages, message) {
  if (!messages.some((m) => m.kind === message.kind)) step(`first "${message.kind}" report`);
}

// A WebSocket on loopback that test pages send their findings to, one JSON message each.
export async function startReporter() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.on('listening', resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  const messages = [];
  const waiters = [];
  const sockets = new Set();
  server.on('connection', (socket) => {
    step('a page connected to the reporter');
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      message.receivedAt = Date.now();
      noteReport(messages, message);
      messages.push(message);
      for (const waiter of waiters.splice(0)) waiter();
    });
  });
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    messages,
    async next(kind, timeoutMs = 60000) {
      return waitFor(`a "${kind}" report`, () => messages.find((m) => m.kind === kind), timeoutMs);
    },
    all(kind) { return messages.filter((m) => m.kind === kind); },
    // Sends an instruction to every connected page.
    send(message) { for (const socket of sockets) socket.send(JSON.stringify(message)); },
  };
}

// What most scenarios start from: a display, a fresh home and a reporter for the game page.
export async function startScene() {
  const display = await startDisplay();
  const home = makeHome();
  const reporter = await startReporter();
  return { display, home, reporter };
}

// Networks made of namespaces: a lab namespace holds one bridge per network (10.98.{n}.0/24), and
// each host is a namespace with one interface on each network it is given, at 10.98.{n}.{number}.
// Everything is removed again at clean-up. Programs run in a host with `ip netns exec`.
export function makeLan(hostNetworks) {
  const tag = String(process.pid % 100000);
  const ip = (...args) => execFileSync('ip', args, { stdio: 'pipe' });
  const lab = `tvl-lab-${tag}`;
  ip('netns', 'add', lab);
  onCleanup(() => ip('netns', 'delete', lab));
  const networkCount = Math.max(...hostNetworks.flat()) + 1;
  for (let network = 0; network < networkCount; network += 1) {
    ip('-n', lab, 'link', 'add', `br${network}`, 'type', 'bridge');
    ip('-n', lab, 'link', 'set', `br${network}`, 'up');
  }
  return hostNetworks.map((networks, index) => {
    const number = index + 1;
    const name = `tvl-h${number}-${tag}`;
    ip('netns', 'add', name);
    onCleanup(() => ip('netns', 'delete', name));
    ip('-n', name, 'link', 'set', 'lo', 'up');
    const addresses = networks.map((network, slot) => {
      const port = `h${number}n${network}`;
      ip('-n', name, 'link', 'add', `eth${slot}`, 'type', 'veth', 'peer', 'name', port, 'netns', lab);
      ip('-n', lab, 'link', 'set', port, 'master', `br${network}`, 'up');
      ip('-n', name, 'address', 'add', `10.98.${network}.${number}/24`, 'dev', `eth${slot}`);
      ip('-n', name, 'link', 'set', `eth${slot}`, 'up');
      return `10.98.${network}.${number}`;
    });
    return { name, address: addresses[0], addresses, wrapper: ['ip', 'netns', 'exec', name] };
  });
}

// The reporter run inside a namespace host, so that pages in every namespace of the LAN reach it.
export async function startReporterIn(host) {
  const child = spawn('ip', ['netns', 'exec', host.name, process.execPath,
    new URL('./netns_reporter.mjs', import.meta.url).pathname], { stdio: ['pipe', 'pipe', 'inherit'] });
  onCleanup(() => { child.stdin.end(); child.kill(); });
  const messages = [];
  let port = null;
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const message = JSON.parse(line);
      if (message.listening) port = message.listening;
      else if (message.connected) step(`a page connected to the reporter in ${host.name}`);
      else {
        noteReport(messages, message);
        messages.push({ ...message, receivedAt: Date.now() });
      }
    }
  });
  await waitFor('the reporter in the namespace', () => port, 10000);
  return {
    url: `ws://${host.address}:${port}`,
    // The reporter as reached over another of its host's networks.
    urlAt(address) { return `ws://${address}:${port}`; },
    messages,
    async next(kind, timeoutMs = 60000) {
      return waitFor(`a "${kind}" report`, () => messages.find((m) => m.kind === kind), timeoutMs);
    },
    all(kind) { return messages.filter((m) => m.kind === kind); },
    send(message) { child.stdin.write(JSON.stringify(message) + '\n'); },
  };
}

// A game folder made of the given files; `report(url)` in a page script sends `{kind, ...}` objects.
export function makeGame(home, files) {
  const folder = join(home.root, 'game');
  mkdirSync(folder, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    const path = join(folder, name);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, content);
  }
  return folder;
}

// The page-side reporter: `await report({kind: 'x', ...})`.
export function reporterScript(url) {
  return `
const reporterSocket = new WebSocket(${JSON.stringify(url)});
const reporterOpen = new Promise((resolve) => reporterSocket.addEventListener('open', resolve));
async function report(message) { await reporterOpen; reporterSocket.send(JSON.stringify(message)); }
function onInstruction(handle) { reporterSocket.addEventListener('message', (event) => handle(JSON.parse(event.data))); }
`;
}

// `wrapper` runs the program through another command, which gets the program and its arguments last.
export function launch(home, display, args = [], extraEnv = {}, wrapper = []) {
  const [command, ...commandArgs] = [...wrapper, PROGRAM, ...args];
  const child = spawn(command, commandArgs, {
    env: { ...process.env, ...home.env, DISPLAY: display, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const where = wrapper.length ? ` through ${wrapper.join(' ')}` : '';
  step(`program started, pid ${child.pid}${where}`);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    step(`program pid ${child.pid} ended: code ${code}, signal ${signal}`);
    if (code) console.log(output.split('\n').slice(-80).join('\n'));
    resolve({ code, signal });
  }));
  onCleanup(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
  });
  return { child, exited, output: () => output };
}

// A wrapper that runs the program in a mount namespace of its own in which /sys/class holds the given
// PCI graphics cards, the first one the boot display: this machine may have none. Card n sits at PCI
// address 0000:0{n + 1}:00.0; a card with `vramBytes` has a driver that tells its memory size.
export function withGraphicsCards(cards) {
  const calls = cards.map(({ vendor, device, vramBytes = '' }, card) => `card ${card} ${vendor} ${device} ${vramBytes}`);
  return ['unshare', '--mount', '--', 'sh', '-c', `set -e
mount -t tmpfs tvl-test-sysfs /sys/class
mkdir -p /sys/class/tvl-devices/pci /sys/class/drm
card() {
  device=/sys/class/tvl-devices/0000:0$(($1 + 1)):00.0
  mkdir -p "$device" /sys/class/drm/card$1
  echo $2 > "$device/vendor"
  echo $3 > "$device/device"
  echo 0xa1 > "$device/revision"
  if [ $1 = 0 ]; then echo 1; else echo 0; fi > "$device/boot_vga"
  if [ -n "$4" ]; then echo $4 > "$device/mem_info_vram_total"; fi
  ln -s /sys/class/tvl-devices/pci "$device/subsystem"
  ln -s "$device" /sys/class/drm/card$1/device
}
${calls.join('\n')}
exec "$@"`, 'sh'];
}

export function x11(display, command, ...args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
}

// The id of the visible window titled "Tarvello", or '' while there is none.
export function programWindow(display) {
  try {
    return x11(display, 'xdotool', 'search', '--onlyvisible', '--name', '^Tarvello$').split('\n')[0];
  } catch {
    return '';
  }
}

// Runs the scenarios in order; a failing one fails the run, and everything started is stopped.
export async function run(scenarios) {
  let failed = 0;
  for (const [name, scenario] of Object.entries(scenarios)) {
    const started = Date.now();
    scenarioStart = started;
    console.log(`---- ${name} (waits scaled by ${WAIT_SCALE})`);
    try {
      await scenario();
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}: ${error.stack || error}`);
    } finally {
      await cleanup();
    }
  }
  process.exit(failed ? 1 : 0);
}
