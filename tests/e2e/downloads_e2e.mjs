// A game saving files through download links ("export save", screenshots), clicked for real: where the
// files go, that nothing is overwritten, and that the game stays where it is and keeps its commands.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launch, makeGame, onCleanup, programWindow, recordDefaultBrowser, reporterScript, run, sleep, startScene, step,
  waitFor, x11,
} from './harness.mjs';

// Every byte value, then text beyond ASCII: a save is written byte for byte, not as text.
const SAVE_BYTES = Buffer.concat([Buffer.from([...Array(256).keys()]), Buffer.from('naïve ✓ save\n')]);
const SHOT_BYTES = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0x7f]);
const LETTERS = 'abcdefghij\n';

// A site outside the game, on another loopback address, that notes every connection and request.
async function startOutsideSite() {
  const site = { requests: [], connections: 0 };
  const server = createServer((request, response) => {
    site.requests.push(request.url);
    response.end('outside');
  });
  server.on('connection', () => { site.connections += 1; });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  site.origin = `http://127.0.0.2:${server.address().port}`;
  return site;
}

// Links laid out side by side, 200 by 100 pixels each from the window's top left corner; `click(name)`
// clicks one for real.
function linksPage(reporterUrl, links) {
  const anchors = links.map(({ name, attributes }, index) =>
    `<a id="${name}" ${attributes} style="left: ${index * 250}px">${name}</a>`).join('\n');
  return `<!doctype html><title>saves</title>
<style>body { margin: 0; } a { position: absolute; top: 0; width: 200px; height: 100px; display: block; }</style>
<body>
${anchors}
<script>${reporterScript(reporterUrl)}
const documentId = Math.random();
const saveBytes = Uint8Array.from(atob(${JSON.stringify(SAVE_BYTES.toString('base64'))}), (c) => c.charCodeAt(0));
document.getElementById('blob').href = URL.createObjectURL(new Blob([saveBytes], { type: 'application/json' }));
const tryCommand = async () => {
  try { await window.__TVL_IPC__.invoke('gpu_info'); return 'answered'; } catch (error) { return error.message; }
};
onInstruction(async () => report({ kind: 'after', documentId, href: location.href, answer: await tryCommand() }));
report({ kind: 'ready', documentId });
</script>`;
}

const LINKS = (site) => [
  { name: 'blob', attributes: 'download="save.json"' },
  { name: 'data', attributes: `download="shot.png" href="data:image/png;base64,${SHOT_BYTES.toString('base64')}"` },
  { name: 'game', attributes: 'download href="letters.txt"' },
  { name: 'outside', attributes: `download="outside.bin" href="${site.origin}/file.bin"` },
];

function clickLink(display, links, name) {
  const index = links.findIndex((link) => link.name === name);
  x11(display, 'xdotool', 'mousemove', String(index * 250 + 100), '50', 'click', '1');
}

// Starts the game with the links; `downloadFolder` (relative to the home) is written to the home's
// user-dirs.dirs as its download folder, or nothing is written when it is null.
async function startGame(downloadFolder) {
  const { display, home, reporter } = await startScene();
  const browser = recordDefaultBrowser(home);
  const site = await startOutsideSite();
  if (downloadFolder !== null) {
    mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/${downloadFolder}"\n`);
    mkdirSync(join(home.root, downloadFolder));
  }
  const links = LINKS(site);
  const www = makeGame(home, { 'index.html': linksPage(reporter.url, links), 'letters.txt': LETTERS });
  launch(home, display, [], { TVL_WWW: www });
  const { documentId } = await reporter.next('ready');
  await waitFor('the program window', () => programWindow(display));
  const folder = downloadFolder === null ? home.root : join(home.root, downloadFolder);
  return { display, home, reporter, browser, site, links, documentId, folder };
}

// The page is still the one that was loaded first, and its commands are answered.
async function assertGameStayed(game) {
  game.reporter.send({ ask: true });
  const after = await game.reporter.next('after');
  assert.deepEqual({ documentId: after.documentId, href: after.href, answer: after.answer },
    { documentId: game.documentId, href: 'game://localhost/index.html', answer: 'answered' });
  assert.equal(game.reporter.all('ready').length, 1, 'the game page was never loaded again');
}

async function savedFile(game, name) {
  const path = join(game.folder, name);
  // Complete once the log names it: the engine writes beside it and moves the whole file into place.
  await waitFor(`${name} saved and logged`, () => existsSync(path) && game.home.log().includes(`download saved to ${path}\n`));
  return readFileSync(path);
}

await run({
  async 'a blob link saves the game\'s bytes in the download folder, never over an earlier save, and the game stays'() {
    const game = await startGame('Saved games');
    clickLink(game.display, game.links, 'blob');
    assert.deepEqual(await savedFile(game, 'save.json'), SAVE_BYTES);
    step('first save written');
    clickLink(game.display, game.links, 'blob');
    assert.deepEqual(await savedFile(game, 'save (1).json'), SAVE_BYTES);
    await assertGameStayed(game);
    assert.deepEqual(readdirSync(game.folder).sort(), ['save (1).json', 'save.json']);
    assert.deepEqual(game.browser.opened(), []);
  },

  async 'without a download folder of the desktop, a data: link saves in the home folder'() {
    const game = await startGame(null);
    clickLink(game.display, game.links, 'data');
    assert.deepEqual(await savedFile(game, 'shot.png'), SHOT_BYTES);
    await assertGameStayed(game);
    assert.deepEqual(game.browser.opened(), []);
  },

  async 'an outside download link goes to the default browser untouched, a game file link fails in the log, and the game stays'() {
    const game = await startGame('Downloads');
    clickLink(game.display, game.links, 'outside');
    const address = `${game.site.origin}/file.bin`;
    await waitFor('the address in the default browser', () => game.browser.opened().includes(address));
    // The engine cannot download from the game scheme: the download fails before it has a destination.
    clickLink(game.display, game.links, 'game');
    await waitFor('the failed download in the log',
      () => /\] pid \d+ cannot save the download of game:\/\/localhost\/letters\.txt: /.test(game.home.log()));
    // Whatever would have come late comes within this time.
    await sleep(2000);
    assert.deepEqual({ requests: game.site.requests, connections: game.site.connections }, { requests: [], connections: 0 });
    assert.deepEqual(readdirSync(game.folder), []);
    assert.deepEqual(game.browser.opened(), [address]);
    assert.doesNotMatch(game.home.log(), /download saved/);
    await assertGameStayed(game);
  },
});
