// The host window with the real program: its commands, keys, links and the restart on a new
// graphics adapter.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import {
  launch, makeGame, onCleanup, programWindow, recordDefaultBrowser, reporterScript, run, sleep, startScene, waitFor,
  withGraphicsCards, x11,
} from './harness.mjs';

const windowState = (display, window) => x11(display, 'xprop', '-id', window, '_NET_WM_STATE');

// The distinct DRI_PRIME values (undefined for unset) of every process below the program's (the
// browser's web and network processes), once there are at least two. The program's own
// /proc/{pid}/environ shows only what it was started with.
async function driPrimeOfTree(pid) {
  const parentOf = (child) => {
    try { return Number(readFileSync(`/proc/${child}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1]); } catch { return -1; }
  };
  const tree = await waitFor(`the browser processes of ${pid}`, () => {
    const found = [pid];
    const all = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
    for (let i = 0; i < found.length; i += 1) found.push(...all.filter((child) => parentOf(child) === found[i]));
    return found.length >= 3 ? found.slice(1) : null;
  });
  const values = tree.map((member) => readFileSync(`/proc/${member}/environ`, 'utf8').split('\0')
    .find((entry) => entry.startsWith('DRI_PRIME='))?.slice('DRI_PRIME='.length));
  return [...new Set(values)];
}

// Two cards of one vendor: card n has device id 0x250n.
const TWO_CARDS = withGraphicsCards([{ vendor: '0x10de', device: '0x2500' }, { vendor: '0x10de', device: '0x2501' }]);

await run({
  async 'set_gpu restarts on the new adapter, each copy in the environment the user started with'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>gpu</title><script>${reporterScript(reporter.url)}
(async () => {
  const info = await window.__TVL_IPC__.invoke('gpu_info');
  onInstruction(async (message) => {
    if (message.from !== info.started) return;
    report({ kind: 'set', answer: await window.__TVL_IPC__.invoke('set_gpu', { choice: message.choice }) });
  });
  report({ kind: 'info', info });
})();
</script>`,
    });
    // The process id of the copy that wrote the nth start line (from 1).
    const startedPid = (n) => waitFor(`start line ${n}`, () => {
      const pids = [...home.log().matchAll(/\] pid (\d+) start: /g)].map((match) => Number(match[1]));
      return pids.length >= n ? pids[n - 1] : null;
    });
    // The copy restarts itself from the page's call: it ends with 0 and the next copy reports.
    const restartFrom = async (from, choice, pid, reports) => {
      reporter.messages.length = 0;
      reporter.send({ from, choice });
      assert.equal((await reporter.next('set')).answer, true);
      await waitFor(`copy ${pid} to end`, () => !existsSync(`/proc/${pid}`));
      return (await reporter.next('info')).info;
    };

    const first = launch(home, display, [], { TVL_WWW: www, DRI_PRIME: undefined }, TWO_CARDS);
    const before = (await reporter.next('info')).info;
    assert.equal(before.choice, 'auto');
    assert.equal(before.started, 'auto');
    assert.equal(before.adapters.length, 2);
    const chosen = before.adapters[1];
    assert.deepEqual(await driPrimeOfTree(first.child.pid), [undefined]);
    const firstWindow = await waitFor('the program window', () => programWindow(display));
    await waitFor('full screen at first start', () => windowState(display, firstWindow).includes('FULLSCREEN'));

    const onChosen = await restartFrom('auto', chosen.key, first.child.pid);
    assert.deepEqual(await first.exited, { code: 0, signal: null }, first.output());
    assert.equal(onChosen.started, chosen.key);
    assert.equal(onChosen.choice, chosen.key);
    const secondPid = await startedPid(2);
    onCleanup(() => { try { process.kill(secondPid); } catch { /* already gone */ } });
    // Card n of the fake machine has device id 0x250n and sits at PCI address 0000:0{n + 1}:00.0.
    const bus = Number(chosen.key.split('-')[1].slice(-1)) + 1;
    assert.deepEqual(await driPrimeOfTree(secondPid), [`pci-0000_0${bus}_00_0`]);
    // The placement saved before the restart brings the new copy back in full screen.
    await waitFor('the new copy in full screen', () => {
      const window = programWindow(display);
      return window && windowState(display, window).includes('FULLSCREEN');
    });

    const backOnAuto = await restartFrom(chosen.key, 'auto', secondPid);
    assert.equal(backOnAuto.started, 'auto');
    const thirdPid = await startedPid(3);
    onCleanup(() => { try { process.kill(thirdPid); } catch { /* already gone */ } });
    assert.deepEqual(await driPrimeOfTree(thirdPid), [undefined], 'the user had no DRI_PRIME');

    const lines = home.log().trim().split('\n').map((line) => line.replace(/^\[\d+\] pid (\d+) /, '$1 '));
    assert.deepEqual(lines.map((line) => line.replace(/^\d+ /, '').replace(/^start: .*/, 'start')), [
      'start', `gpu choice ${chosen.key} (running on auto)`, 'restarting',
      'start', `gpu choice auto (running on ${chosen.key})`, 'restarting', 'start',
    ]);
    const old = String(first.child.pid);
    assert.ok(lines[2].startsWith(old + ' ') && lines[3].startsWith(secondPid + ' '));
    assert.ok(lines[3].endsWith(` --use-adapter-luid=${chosen.luid}`), lines[3]);
    assert.ok(lines[6].startsWith(thirdPid + ' ') && !lines[6].includes('--use-adapter-luid'), lines[6]);
    assert.equal(JSON.parse(readFileSync(home.settingsPath, 'utf8')).gpu, 'auto');
  },

  async 'F11 toggles full screen once per press, browser keys and zoom do nothing'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>keys</title><body style="height:2000px"><script>${reporterScript(reporter.url)}
sessionStorage.loads = String(Number(sessionStorage.loads || 0) + 1);
let f11 = 0, repeats = 0;
document.addEventListener('keydown', (event) => {
  if (event.key === 'F11') { f11 += 1; if (event.repeat) repeats += 1; }
});
document.addEventListener('wheel', (event) => {
  report({ kind: 'wheel', ctrl: event.ctrlKey, prevented: event.defaultPrevented });
}, { passive: false });
onInstruction(() => report({ kind: 'keys', f11, repeats }));
report({ kind: 'ready', loads: Number(sessionStorage.loads) });
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    assert.equal((await reporter.next('ready')).loads, 1);
    const window = await waitFor('the program window', () => programWindow(display));
    await waitFor('full screen at first start', () => windowState(display, window).includes('FULLSCREEN'));

    x11(display, 'xdotool', 'keydown', 'F11');
    await sleep(1500);
    x11(display, 'xdotool', 'keyup', 'F11');
    await waitFor('the window out of full screen and maximised', () => {
      const state = windowState(display, window);
      return !state.includes('FULLSCREEN') && state.includes('MAXIMIZED_VERT');
    });
    reporter.send({ report: 'keys' });
    const keys = await reporter.next('keys');
    assert.ok(keys.repeats > 0, 'the held key repeated');
    await sleep(1000);
    assert.ok(!windowState(display, window).includes('FULLSCREEN'), 'the repeats did not toggle again');

    x11(display, 'xdotool', 'key', 'ctrl+r', 'F5', 'ctrl+shift+r');
    x11(display, 'xdotool', 'mousemove', '640', '400', 'keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl');
    const wheel = await reporter.next('wheel');
    assert.deepEqual({ ctrl: wheel.ctrl, prevented: wheel.prevented }, { ctrl: true, prevented: true });
    await sleep(2000);
    assert.equal(reporter.all('ready').length, 1, 'no reload');
  },

  async 'two toggles sent together end where they started'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>toggles</title><script>${reporterScript(reporter.url)}
const toggle = () => window.__TVL_IPC__.invoke('toggle_fullscreen');
onInstruction(async () => report({ kind: 'toggled', answers: await Promise.all([toggle(), toggle()]) }));
report({ kind: 'ready' });
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    const window = await waitFor('the program window', () => programWindow(display));
    await waitFor('full screen at first start', () => windowState(display, window).includes('FULLSCREEN'));
    for (let round = 1; round <= 3; round += 1) {
      reporter.messages.length = 0;
      reporter.send({ toggle: round });
      assert.deepEqual((await reporter.next('toggled')).answers, [null, null]);
      // Long enough for the window manager to have carried out both requests.
      await sleep(2000);
      assert.ok(windowState(display, window).includes('FULLSCREEN'), `round ${round}: back in full screen`);
    }
  },

  async 'web links open in the default browser and the view stays on the game'() {
    const { display, home, reporter } = await startScene();
    const browser = recordDefaultBrowser(home);
    // Real clicks, as a player makes them: the browser view lets only those open windows.
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>links</title>
<style>body { margin: 0; } a, button { position: absolute; left: 0; width: 300px; height: 100px; display: block; }</style>
<body>
<a style="top: 0" href="https://example.com/link">web</a>
<a style="top: 150px" href="mailto:someone@example.com">mail</a>
<a style="top: 300px" href="https://example.com/new-tab" target="_blank">tab</a>
<button style="top: 450px" onclick="report({ kind: 'popup', refused: window.open('https://example.com/popup') === null })">
popup</button>
<script>${reporterScript(reporter.url)}
if (sessionStorage.seen) report({ kind: 'left', href: location.href });
sessionStorage.seen = '1';
onInstruction(() => report({ kind: 'stayed', href: location.href }));
report({ kind: 'ready' });
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    await waitFor('the program window', () => programWindow(display));
    for (const y of [50, 200, 350, 500]) {
      x11(display, 'xdotool', 'mousemove', '150', String(y), 'click', '1');
      await sleep(300);
    }
    assert.equal((await reporter.next('popup')).refused, true);
    const expected = ['https://example.com/link', 'https://example.com/new-tab', 'https://example.com/popup'];
    const seen = await waitFor('the recorded addresses', () => {
      const lines = browser.opened().sort();
      return lines.length >= expected.length ? lines : null;
    });
    assert.deepEqual(seen, expected, 'mailto: is refused and not opened');
    reporter.send({ report: 'stayed' });
    assert.equal((await reporter.next('stayed')).href, 'game://localhost/index.html');
    assert.equal(reporter.all('left').length, 0);
  },
});
