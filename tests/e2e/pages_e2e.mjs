// Which pages are the program's own in the real window: addresses the game changes after loading,
// pages of other local servers, and frames inside the game.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  launch, makeGame, onCleanup, programWindow, recordDefaultBrowser, reporterScript, run, sleep, startScene, step,
  WAIT_SCALE, waitFor, x11,
} from './harness.mjs';

// Tries gpu_info from the page: 'answered', or the error's text.
const tryCommand = `
const tryCommand = async () => {
  try { await window.__TVL_IPC__.invoke('gpu_info'); return 'answered'; } catch (error) { return error.message; }
};`;

// An HTTP server of another local program, on loopback only, serving the given pages by path.
async function startLocalServer(pages) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const page = pages[request.url];
    response.writeHead(page === undefined ? 404 : 200, { 'Content-Type': 'text/html' });
    response.end(page ?? 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return { port: server.address().port, requests };
}

// A site outside the game, on another loopback address: it notes every connection and every request
// it gets, with its body, and never answers, as a site that is slow or down.
async function startSilentSite() {
  const requests = [];
  const sockets = new Set();
  const site = { requests, connections: 0 };
  const server = createServer((request) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => requests.push(`${request.method} ${request.url} ${body}`.trim()));
  });
  server.on('connection', (socket) => {
    site.connections += 1;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  onCleanup(() => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(resolve);
  }));
  site.origin = `http://127.0.0.2:${server.address().port}`;
  return site;
}

await run({
  async 'commands answer whatever the game puts into its address, and such an address loads'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>address</title><script>${reporterScript(reporter.url)}${tryCommand}
(async () => {
  const answers = {};
  const changes = [
    ['pipe', () => { location.hash = 'a|b'; }],
    ['json', () => { location.hash = '{"level":1}'; }],
    ['brackets', () => history.replaceState(null, '', '?x=[1]')],
    ['others', () => history.replaceState(null, '', '?a=^\`%zz#%')],
  ];
  for (const [name, change] of changes) {
    change();
    answers[name] = { href: location.href, answer: await tryCommand() };
  }
  await report({ kind: 'answers', answers });
  location.href = 'two.html?a=b|c';
})();
</script>`,
      'two.html': `<!doctype html><title>two</title><script>${reporterScript(reporter.url)}${tryCommand}
(async () => report({ kind: 'two', href: location.href, answer: await tryCommand() }))();
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    const { answers } = await reporter.next('answers');
    assert.deepEqual(answers, {
      pipe: { href: 'game://localhost/index.html#a|b', answer: 'answered' },
      json: { href: 'game://localhost/index.html#{%22level%22:1}', answer: 'answered' },
      brackets: { href: 'game://localhost/index.html?x=[1]', answer: 'answered' },
      others: { href: 'game://localhost/index.html?a=^`%zz#%', answer: 'answered' },
    });
    const two = await reporter.next('two');
    assert.deepEqual({ href: two.href, answer: two.answer },
      { href: 'game://localhost/two.html?a=b|c', answer: 'answered' });
  },

  async 'a page of another local server on game.localhost is a web page like any other'() {
    const { display, home, reporter } = await startScene();
    const browser = recordDefaultBrowser(home);
    const server = await startLocalServer({
      '/': `<!doctype html><title>foreign</title><script>${reporterScript(reporter.url)}${tryCommand}
(async () => report({ kind: 'foreign', href: location.href, answer: await tryCommand() }))();
</script>`,
    });
    const foreign = `http://game.localhost:${server.port}/`;
    // The page goes there on the player's click: only then may it open the default browser.
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>game</title>
<body style="margin: 0"><div id="go" style="height: 100px"></div><script>${reporterScript(reporter.url)}
document.getElementById('go').addEventListener('click', () => { location.href = ${JSON.stringify(foreign)}; });
onInstruction(() => report({ kind: 'stayed', href: location.href }));
report({ kind: 'ready' });
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    await waitFor('the program window', () => programWindow(display));
    x11(display, 'xdotool', 'mousemove', '150', '50', 'click', '1');
    await waitFor('the address in the default browser', () => browser.opened().includes(foreign));
    // Whatever the server answers never becomes the window's page.
    await sleep(3000);
    assert.deepEqual(reporter.all('foreign'), []);
    reporter.send({ report: 'stayed' });
    assert.equal((await reporter.next('stayed')).href, 'game://localhost/index.html');
    assert.deepEqual(browser.opened(), [foreign]);
  },

  async 'a refused address gets nothing from the window, and the default browser gets it without waiting for the site'() {
    const { display, home, reporter } = await startScene();
    const browser = recordDefaultBrowser(home);
    const site = await startSilentSite();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>outside</title>
<style>body { margin: 0; } a, div { position: absolute; left: 0; width: 300px; height: 100px; display: block; }</style>
<body>
<a style="top: 0" href="${site.origin}/link">outside</a>
<div style="top: 150px" onclick="document.forms[0].submit()">form</div>
<div style="top: 300px" onclick="location.href = '${site.origin}/href'">href</div>
<form method="post" action="${site.origin}/form"><input name="secret" value="game-data"></form>
<script>${reporterScript(reporter.url)}
onInstruction(() => report({ kind: 'stayed', href: location.href }));
report({ kind: 'ready' });
</script>`,
    });
    launch(home, display, [], { TVL_WWW: www });
    await reporter.next('ready');
    await waitFor('the program window', () => programWindow(display));
    // Each on the player's click, which lets the page open the default browser once.
    const clickAt = (y) => () => x11(display, 'xdotool', 'mousemove', '150', String(y), 'click', '1');
    const ways = [
      ['a real click on a link', `${site.origin}/link`, clickAt(50)],
      ['a form that posts', `${site.origin}/form`, clickAt(200)],
      ['location.href', `${site.origin}/href`, clickAt(350)],
    ];
    for (const [way, address, navigate] of ways) {
      const started = Date.now();
      navigate();
      await waitFor(`${address} in the default browser after ${way}`, () => {
        assert.deepEqual(site.requests, [], `the outside site got requests after ${way}`);
        assert.equal(site.connections, 0, `the window connected to the outside site after ${way}`);
        return browser.opened().includes(address);
      });
      step(`${way}: in the default browser ${Date.now() - started} ms after the page was told to go`);
    }
    reporter.send({ report: 'stayed' });
    assert.equal((await reporter.next('stayed')).href, 'game://localhost/index.html');
    assert.deepEqual(browser.opened(), ways.map(([, address]) => address));
    assert.equal(reporter.all('ready').length, 1, 'the game page was never loaded again');
    assert.deepEqual({ requests: site.requests, connections: site.connections }, { requests: [], connections: 0 });
  },

  async 'frames in the game load as in a browser and are never sent to the default browser'() {
    const { display, home, reporter } = await startScene();
    const browser = recordDefaultBrowser(home);
    const framePage = (name) => `<script>parent.postMessage('${name}', '*')</script>`;
    // As text inside the game's own script element.
    const quoted = (text) => JSON.stringify(text).replace(/</g, '\\u003c');
    // A frame that goes on to another outside page of its own.
    const server = await startLocalServer({
      '/frame': framePage('http'), '/moving': "<script>location.href = '/moved'</script>", '/moved': framePage('moved'),
    });
    // A name that never resolves: the https frame cannot load here, but it must not be refused by us.
    const unreachable = 'https://tvl-frame.invalid/frame';
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>frames</title><body><script>${reporterScript(reporter.url)}
const loaded = new Set();
window.addEventListener('message', (event) => loaded.add(event.data));
const blob = URL.createObjectURL(new Blob([${quoted(framePage('blob'))}], { type: 'text/html' }));
for (const src of [${JSON.stringify(unreachable)}, 'http://127.0.0.1:${server.port}/frame',
    'http://127.0.0.1:${server.port}/moving',
    'data:text/html,' + encodeURIComponent(${quoted(framePage('data'))}), 'frame.html?a=b|c', blob]) {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.body.appendChild(frame);
}
(async () => {
  for (let waited = 0; loaded.size < 5 && waited < ${30000 * WAIT_SCALE}; waited += 100) await new Promise((r) => setTimeout(r, 100));
  report({ kind: 'frames', loaded: [...loaded].sort(), href: location.href });
})();
</script>`,
      'frame.html': framePage('game'),
    });
    launch(home, display, [], { TVL_WWW: www });
    const frames = await reporter.next('frames');
    assert.deepEqual(frames.loaded, ['blob', 'data', 'game', 'http', 'moved']);
    assert.equal(frames.href, 'game://localhost/index.html');
    await sleep(2000);
    assert.deepEqual(browser.opened(), [], 'no frame went to the default browser');
  },
});
