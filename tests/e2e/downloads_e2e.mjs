// A game saving files through download links ("export save", screenshots), clicked for real: where the
// files go, that nothing is overwritten or written through a link, that only the player's input lets a
// page save (a key held down counting once) and never from the web, that the disk keeps room, that
// every failure is logged with its reason, and that the game stays where it is and keeps its commands.
// Web links go to the default browser only on the player's input, once for each.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import {
  chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, symlinkSync,
  watch, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  launch, makeGame, onCleanup, programWindow, recordDefaultBrowser, reporterScript, run, sleep, startScene, step,
  waitFor, x11,
} from './harness.mjs';

// Every byte value, then text beyond ASCII: a save is written byte for byte, not as text.
const SAVE_BYTES = Buffer.concat([Buffer.from([...Array(256).keys()]), Buffer.from('naïve ✓ save\n')]);
const SHOT_BYTES = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0x7f]);
const LETTERS = 'abcdefghij\n';
const MIB = 1024 * 1024;

const NO_INPUT = "no click or key press of the player's came in the 5 s before it";
const USED_UP = "the player's last click or key press has started 3 downloads already";
const BROWSER_USED = "the player's last click or key press has opened the default browser already";

// Bytes that the page and the test make alike, different for each seed: large saves are compared by hash.
const PATTERN_SOURCE = `(mib, seed) => {
  const bytes = new Uint8Array(mib * ${MIB});
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + seed + (i >>> 13)) & 255;
  return bytes;
}`;
const pattern = new Function(`return ${PATTERN_SOURCE}`)();
const hash = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A site outside the game, on another loopback address, that notes every connection and request and
// answers from `routes` (path to [headers, body]), else with "outside".
async function startOutsideSite(routes = {}) {
  const site = { requests: [], connections: 0 };
  const server = createServer((request, response) => {
    site.requests.push(request.url);
    const [headers, body] = routes[new URL(request.url, 'http://site').pathname] ?? [{}, 'outside'];
    response.writeHead(200, headers);
    response.end(body);
  });
  server.on('connection', () => { site.connections += 1; });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  site.origin = `http://127.0.0.2:${server.address().port}`;
  return site;
}

// Controls laid out side by side, 200 by 100 pixels each from the window's top left corner (the window
// opens in full screen): links, or any element given by `tag`, with `onclick` run on a real click.
// `script` runs once the page has loaded; it and the handlers have the helpers below.
function controlsPage(reporterUrl, controls, script = '') {
  const elements = controls.map(({ name, tag = 'a', attributes = '' }, index) =>
    `<${tag} id="${name}" class="control" ${attributes} style="left: ${index * 250}px">${tag === 'a' ? name : ''}</${tag}>`);
  const handlers = controls.filter((control) => control.onclick).map(({ name, onclick }) =>
    `document.getElementById(${JSON.stringify(name)}).addEventListener('click', async () => { ${onclick} });`);
  return `<!doctype html><title>saves</title>
<style>body { margin: 0; } .control { position: absolute; top: 0; width: 200px; height: 100px; display: block; border: 0; }</style>
<body>
${elements.join('\n')}
<script>${reporterScript(reporterUrl)}
const documentId = Math.random();
const pattern = ${PATTERN_SOURCE};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function save(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
const saveBytes = (bytes, name) => save(URL.createObjectURL(new Blob([bytes])), name);
function dataAddress(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return 'data:application/octet-stream;base64,' + btoa(text);
}
const tryCommand = async () => {
  try { await window.__TVL_IPC__.invoke('gpu_info'); return 'answered'; } catch (error) { return error.message; }
};
onInstruction(async () => report({ kind: 'after', documentId, href: location.href, answer: await tryCommand() }));
${handlers.join('\n')}
(async () => { ${script} })();
report({ kind: 'ready', documentId });
</script>`;
}

function click(game, name) {
  const index = game.controls.findIndex((control) => control.name === name);
  x11(game.display, 'xdotool', 'mousemove', String(index * 250 + 100), '50', 'click', '1');
}

// Starts the game with the controls; `downloadFolder` (relative to the home) is written to the home's
// user-dirs.dirs as its download folder, or nothing is written when it is null. `prepare(folder)` runs
// before the program starts.
async function startGame({ controls, script = '', downloadFolder = 'Downloads', files = {}, prepare = () => {} }) {
  const { display, home, reporter } = await startScene();
  const browser = recordDefaultBrowser(home);
  if (downloadFolder !== null) {
    mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/${downloadFolder}"\n`);
    mkdirSync(join(home.root, downloadFolder));
  }
  const folder = downloadFolder === null ? home.root : join(home.root, downloadFolder);
  prepare(folder);
  const www = makeGame(home, { 'index.html': controlsPage(reporter.url, controls, script), ...files });
  const program = launch(home, display, [], { TVL_WWW: www });
  const { documentId } = await reporter.next('ready');
  const window = await waitFor('the program window', () => programWindow(display));
  // The program's own data folder, where it writes saves before they are moved into place.
  const ownFolder = join(home.env.XDG_DATA_HOME, 'com.quorrane.tarvello');
  return { display, home, reporter, browser, controls, documentId, folder, ownFolder, program, window, www };
}

// The page is still the one that was loaded first, and its commands are answered.
async function assertGameStayed(game) {
  game.reporter.send({ ask: true });
  const after = await game.reporter.next('after');
  assert.deepEqual({ documentId: after.documentId, href: after.href, answer: after.answer },
    { documentId: game.documentId, href: 'game://localhost/index.html', answer: 'answered' });
  assert.equal(game.reporter.all('ready').length, 1, 'the game page was never loaded again');
}

async function savedFile(game, name, folder = game.folder) {
  const path = join(folder, name);
  await waitFor(`${name} saved and logged`, () => existsSync(path) && game.home.log().includes(`download saved to ${path}\n`));
  return readFileSync(path);
}

// The lines that tell what became of each download, saved or not, in order.
function outcomes(game) {
  return logMessages(game).filter((line) => /^(download saved to|refused the download of|cannot save)/.test(line));
}

function logMessages(game) {
  return game.home.log().split('\n').map((line) => line.replace(/^\[\d+\] pid \d+ /, ''));
}

// The lines that tell why an address was not opened in the default browser, in order.
function refusedOpenings(game) {
  return logMessages(game).filter((line) => line.startsWith('refused to open '));
}

async function nextOutcomes(game, count, seen) {
  await waitFor(`${count} more downloads to end`, () => outcomes(game).length >= seen + count);
  return outcomes(game).slice(seen);
}

// The engine's network process writes every save. Once one of the folders gains an entry (a save has
// begun: its private folder, or the file itself; the program's log and browser data do not count),
// the process is stopped on the spot, so that the test can act while the save is under way;
// `resume()` lets it go on.
function pauseSavesOnceBegun(game, folders) {
  const network = execFileSync('pgrep', ['-P', String(game.program.child.pid), '-f', 'WebKitNetworkProcess'])
    .toString().trim();
  const signal = (name) => { try { process.kill(Number(network), name); } catch { /* ended */ } };
  onCleanup(() => signal('SIGCONT'));
  return new Promise((resolve) => {
    const watchers = folders.map((folder) => watch(folder, (event, name) => {
      if (event !== 'rename' || !name || name === 'app.log' || name === 'EBWebView') return;
      for (const watcher of watchers) watcher.close();
      signal('SIGSTOP');
      step(`a save began (${name}): the engine is stopped`);
      resolve({ resume: () => { signal('SIGCONT'); step('the engine goes on'); } });
    }));
  });
}

const privateFolders = (game) => readdirSync(game.ownFolder).filter((name) => name.startsWith('.tvl-saving-'));

await run({
  async 'a blob link saves the game\'s bytes in the download folder, never over an earlier save, and the game stays'() {
    const game = await startGame({ controls: [{ name: 'blob', attributes: 'download="save.json"' }],
      script: `document.getElementById('blob').href = URL.createObjectURL(new Blob([Uint8Array.from(atob(${
        JSON.stringify(SAVE_BYTES.toString('base64'))}), (c) => c.charCodeAt(0))], { type: 'application/json' }));` });
    click(game, 'blob');
    assert.deepEqual(await savedFile(game, 'save.json'), SAVE_BYTES);
    step('first save written');
    click(game, 'blob');
    assert.deepEqual(await savedFile(game, 'save (1).json'), SAVE_BYTES);
    await assertGameStayed(game);
    assert.deepEqual(readdirSync(game.folder).sort(), ['save (1).json', 'save.json']);
    assert.deepEqual(privateFolders(game), [], 'nothing is left of the saves on their way');
    assert.deepEqual(game.browser.opened(), []);
  },

  async 'without a download folder of the desktop, a data: link saves in the home folder'() {
    const game = await startGame({ downloadFolder: null, controls: [{ name: 'data',
      attributes: `download="shot.png" href="data:image/png;base64,${SHOT_BYTES.toString('base64')}"` }] });
    click(game, 'data');
    assert.deepEqual(await savedFile(game, 'shot.png'), SHOT_BYTES);
    await assertGameStayed(game);
    assert.deepEqual(game.browser.opened(), []);
  },

  async 'an outside download link goes to the default browser untouched, a game file link fails in the log, and the game stays'() {
    const site = await startOutsideSite();
    const game = await startGame({ files: { 'letters.txt': LETTERS }, controls: [
      { name: 'game', attributes: 'download href="letters.txt"' },
      { name: 'outside', attributes: `download="outside.bin" href="${site.origin}/file.bin"` },
    ] });
    click(game, 'outside');
    const address = `${site.origin}/file.bin`;
    await waitFor('the address in the default browser', () => game.browser.opened().includes(address));
    // The engine cannot download from the game scheme: the download fails before it has a destination.
    click(game, 'game');
    await waitFor('the failed download in the log',
      () => /\] pid \d+ cannot save the download of game:\/\/localhost\/letters\.txt: /.test(game.home.log()));
    // Whatever would have come late comes within this time.
    await sleep(2000);
    assert.deepEqual({ requests: site.requests, connections: site.connections }, { requests: [], connections: 0 });
    assert.deepEqual(readdirSync(game.folder), []);
    assert.deepEqual(game.browser.opened(), [address]);
    assert.doesNotMatch(game.home.log(), /download saved/);
    await assertGameStayed(game);
  },

  async 'nothing from a web address is written: a frame\'s download the player asked for goes to the default browser, one nobody asked for is refused'() {
    const attachment = { 'Content-Disposition': 'attachment; filename="from-web.txt"', 'Content-Type': 'text/plain' };
    const site = await startOutsideSite({
      '/frame': [{ 'Content-Type': 'text/html' },
        '<body style="margin: 0"><a download href="/file.txt" style="display: block; height: 100vh">save</a>'],
      '/file.txt': [{ 'Content-Type': 'text/plain' }, 'from the web'],
      '/attach': [attachment, 'from the web'],
    });
    const frameAttachment = (query) => `const frame = document.createElement('iframe');
      frame.src = ${JSON.stringify(`${site.origin}/attach?`)} + ${JSON.stringify(query)};
      frame.style.display = 'none';
      document.body.appendChild(frame);`;
    const game = await startGame({
      controls: [
        { name: 'frame', tag: 'iframe', attributes: `src="${site.origin}/frame"` },
        { name: 'attach', onclick: frameAttachment('asked') },
      ],
      script: frameAttachment('unasked'),
    });
    // A frame that the page adds with no input of the player's answers with an attachment: it is not
    // handed to the default browser either.
    const unasked = `refused to open ${site.origin}/attach?unasked in the default browser: ${NO_INPUT}`;
    await waitFor('the unasked attachment to be refused', () => refusedOpenings(game).length > 0);
    assert.deepEqual(refusedOpenings(game), [unasked]);

    // The player clicks a download link inside a frame of the site, then a control of the game that
    // adds a frame answering with an attachment: both addresses go to the default browser instead.
    await waitFor('the frame to load', () => site.requests.includes('/frame'));
    click(game, 'frame');
    await waitFor('the frame\'s download in the default browser', () => game.browser.opened().includes(`${site.origin}/file.txt`));
    click(game, 'attach');
    await waitFor('the asked-for attachment in the default browser',
      () => game.browser.opened().includes(`${site.origin}/attach?asked`));
    await sleep(2000);
    assert.deepEqual(readdirSync(game.folder), []);
    assert.deepEqual(game.browser.opened(), [`${site.origin}/file.txt`, `${site.origin}/attach?asked`]);
    assert.deepEqual(outcomes(game), []);
    assert.deepEqual(refusedOpenings(game), [unasked]);
    await assertGameStayed(game);
  },

  async 'a page saves only in the seconds after the player\'s click or key press, and at most three for each'() {
    const game = await startGame({
      controls: [
        { name: 'burst', onclick: 'for (let i = 0; i < 10; i += 1) { saveBytes(`burst ${i}`, `burst-${i}.txt`); await pause(50); }' },
        { name: 'late', onclick: "await pause(6000); saveBytes('late', 'late.txt'); report({ kind: 'late' });" },
      ],
      script: `document.addEventListener('keydown', (event) => { if (event.key === 'k') saveBytes('key', 'key.txt'); });
        for (let i = 0; i < 30; i += 1) { saveBytes(\`auto \${i}\`, \`auto-\${i}.txt\`); await pause(100); }
        report({ kind: 'autosaved' });`,
    });
    await game.reporter.next('autosaved');
    const unasked = await nextOutcomes(game, 30, 0);
    assert.deepEqual(unasked.filter((line) => !line.endsWith(`: ${NO_INPUT}`)), [], 'every save without input is refused');

    click(game, 'burst');
    const burst = await nextOutcomes(game, 10, 30);
    const [saved, refused] = [burst.filter((line) => line.startsWith('download saved')), burst.filter((line) => !line.startsWith('download saved'))];
    assert.deepEqual(saved.sort(), [0, 1, 2].map((i) => `download saved to ${join(game.folder, `burst-${i}.txt`)}`));
    assert.deepEqual(refused.filter((line) => !line.endsWith(`: ${USED_UP}`)), [], 'the rest is refused');

    x11(game.display, 'xdotool', 'windowactivate', '--sync', game.window, 'key', 'k');
    assert.equal((await savedFile(game, 'key.txt')).toString(), 'key');

    click(game, 'late');
    await game.reporter.next('late', 30000);
    const [late] = await nextOutcomes(game, 1, 41);
    assert.match(late, new RegExp(`^refused the download of blob:\\S+: ${NO_INPUT}$`));

    assert.deepEqual(readdirSync(game.folder).sort(), ['burst-0.txt', 'burst-1.txt', 'burst-2.txt', 'key.txt']);
    assert.equal(readFileSync(join(game.folder, 'burst-2.txt'), 'utf8'), 'burst 2');
    await assertGameStayed(game);
  },

  async 'a key held down is one input: a page that saves three files on every key press writes three, a new press three more'() {
    const game = await startGame({ controls: [], script: `let presses = 0;
      document.addEventListener('keydown', (event) => {
        if (event.key !== 'k') return;
        presses += 1;
        for (let i = 0; i < 3; i += 1) saveBytes(\`press \${presses}\`, \`key-\${presses}-\${i}.txt\`);
        report({ kind: 'press', repeat: event.repeat });
      });
      document.addEventListener('keyup', (event) => { if (event.key === 'k') report({ kind: 'released', presses }); });` });
    x11(game.display, 'xdotool', 'windowactivate', '--sync', game.window, 'keydown', 'k');
    await waitFor('the display to repeat the held key ten times', () => game.reporter.all('press').filter((press) => press.repeat).length >= 10);
    x11(game.display, 'xdotool', 'keyup', 'k');
    const { presses } = await game.reporter.next('released');
    step(`the key went down once and was repeated ${presses - 1} times`);
    const held = await nextOutcomes(game, 3 * presses, 0);
    const saved = held.filter((line) => line.startsWith('download saved'));
    assert.deepEqual(saved.sort(), [0, 1, 2].map((i) => `download saved to ${join(game.folder, `key-1-${i}.txt`)}`));
    assert.deepEqual(held.filter((line) => !line.startsWith('download saved') && !line.endsWith(`: ${USED_UP}`)
      && !line.endsWith(`: ${NO_INPUT}`)), [], 'every other save is refused');

    x11(game.display, 'xdotool', 'key', 'k');
    const again = await nextOutcomes(game, 3, 3 * presses);
    assert.deepEqual(again.sort(), [0, 1, 2].map((i) => `download saved to ${join(game.folder, `key-${presses + 1}-${i}.txt`)}`));
    assert.equal(readdirSync(game.folder).length, 6, readdirSync(game.folder).join(', '));
    assert.equal(readFileSync(join(game.folder, 'key-1-2.txt'), 'utf8'), 'press 1');
    await assertGameStayed(game);
  },

  async 'a download the page cancelled itself leaves nothing behind for a later one of the same address'() {
    const game = await startGame({
      controls: [{ name: 'cancel', onclick: `cancelling = true;
        for (const url of urls) save(url, 'cancelled.txt');
        cancelling = false;
        save(urls[0], 'kept.txt');
        await pause(6000);
        for (const url of urls) save(url, 'late.txt');
        report({ kind: 'late' });` }],
      script: `window.cancelling = false;
        window.urls = [1, 2, 3].map((i) => URL.createObjectURL(new Blob([\`data \${i}\`])));
        navigation.addEventListener('navigate', (event) => { if (cancelling) event.preventDefault(); });`,
    });
    click(game, 'cancel');
    // The three the page cancelled take nothing from the click: a fourth in the same turn is saved.
    assert.equal((await savedFile(game, 'kept.txt')).toString(), 'data 1');
    await game.reporter.next('late', 30000);
    const late = await nextOutcomes(game, 3, 1);
    assert.deepEqual(late.filter((line) => !new RegExp(`^refused the download of blob:game://localhost/\\S+: ${NO_INPUT}$`).test(line)),
      [], 'the same addresses without input are refused');
    assert.equal(outcomes(game).length, 4, outcomes(game).join('\n'));
    assert.deepEqual(readdirSync(game.folder), ['kept.txt']);
    await assertGameStayed(game);
  },

  async 'a frame of another site saves nothing, not even on the player\'s click in it, while a frame of the game saves'() {
    const site = await startOutsideSite({
      '/frame': [{ 'Content-Type': 'text/html' }, `<body style="margin: 0">
<a id="blob" download="web-blob.txt" style="display: block; height: 50px">blob</a>
<a id="data" download="web-data.txt" href="data:text/plain,from%20the%20web" style="display: block; height: 50px">data</a>
<script>
document.getElementById('blob').href = URL.createObjectURL(new Blob(['from the web']));
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['from the web, unasked']));
link.download = 'unasked.txt';
link.click();
</script>`],
    });
    const game = await startGame({
      controls: [
        { name: 'web', tag: 'iframe', attributes: `src="${site.origin}/frame"` },
        { name: 'own', tag: 'iframe', attributes: 'src="own.html"' },
      ],
      files: { 'own.html': '<body style="margin: 0"><a download="own.txt" href="data:text/plain,own" style="display: block; height: 100vh">own</a>' },
    });
    const foreign = new RegExp(`^refused the download of blob:${site.origin}/\\S+: its data is a page's of ${site.origin}, not of the program's own$`);
    const [unasked] = await nextOutcomes(game, 1, 0);
    assert.match(unasked, foreign);

    x11(game.display, 'xdotool', 'mousemove', '100', '25', 'click', '1');
    const [blob] = await nextOutcomes(game, 1, 1);
    assert.match(blob, foreign);
    x11(game.display, 'xdotool', 'mousemove', '100', '75', 'click', '1');
    const [data] = await nextOutcomes(game, 1, 2);
    assert.equal(data, "refused the download of data:text/plain,from%20the%20web: no download link of the program's own pages asked for it");

    click(game, 'own');
    assert.equal((await savedFile(game, 'own.txt')).toString(), 'own');
    assert.deepEqual(readdirSync(game.folder), ['own.txt']);
    assert.deepEqual(game.browser.opened(), []);
    await assertGameStayed(game);
  },

  async 'saves asked in one turn of the page on one click are all written, as far as the click allows'() {
    const game = await startGame({ controls: [{ name: 'export', onclick: `saveBytes('first', 'export-0.txt');
      saveBytes('second', 'export-1.txt');
      save(dataAddress(new TextEncoder().encode('third')), 'export-2.txt');
      saveBytes('fourth', 'export-3.txt');` }] });
    click(game, 'export');
    const exported = await nextOutcomes(game, 4, 0);
    assert.deepEqual(exported.filter((line) => line.startsWith('download saved')).sort(),
      [0, 1, 2].map((i) => `download saved to ${join(game.folder, `export-${i}.txt`)}`));
    assert.match(exported.find((line) => !line.startsWith('download saved')) ?? '',
      new RegExp(`^refused the download of blob:game://localhost/\\S+: ${USED_UP}$`));
    assert.deepEqual(['export-0.txt', 'export-1.txt', 'export-2.txt'].map((name) => readFileSync(join(game.folder, name), 'utf8')),
      ['first', 'second', 'third']);
    assert.deepEqual(readdirSync(game.folder).sort(), ['export-0.txt', 'export-1.txt', 'export-2.txt']);
    await assertGameStayed(game);
  },

  async 'web links go to the default browser only on the player\'s input, once for each; without it they are refused and logged'() {
    const site = await startOutsideSite();
    const follow = (path, download = false) => `{ const link = document.createElement('a');
      link.href = ${JSON.stringify(site.origin)} + '/' + ${path};
      ${download ? "link.download = 'file.bin';" : ''}
      document.body.appendChild(link); link.click(); link.remove(); }`;
    const game = await startGame({
      controls: [
        { name: 'link', attributes: `href="${site.origin}/clicked"` },
        { name: 'three', onclick: `for (const path of ['one', 'two', 'three']) ${follow('path')}` },
      ],
      // Thirty scripted clicks with no input: web links, and download links to web addresses.
      script: `for (let i = 0; i < 15; i += 1) { ${follow("'scripted-' + i")} ${follow("'download-' + i", true)} }`,
    });
    await waitFor('thirty refusals in the log', () => refusedOpenings(game).length === 30);
    const scripted = refusedOpenings(game).map((line) => line.replace(` in the default browser: ${NO_INPUT}`, ''));
    assert.deepEqual(scripted.sort(), Array.from({ length: 15 }, (_, i) => [`refused to open ${site.origin}/scripted-${i}`,
      `refused to open ${site.origin}/download-${i}`]).flat().sort());

    click(game, 'link');
    await waitFor('the clicked link in the default browser', () => game.browser.opened().length > 0);
    click(game, 'three');
    await waitFor('two more refusals', () => refusedOpenings(game).length === 32);
    assert.deepEqual(refusedOpenings(game).slice(30), [`refused to open ${site.origin}/two in the default browser: ${BROWSER_USED}`,
      `refused to open ${site.origin}/three in the default browser: ${BROWSER_USED}`]);
    // Whatever would have come late comes within this time.
    await sleep(2000);
    assert.deepEqual(game.browser.opened(), [`${site.origin}/clicked`, `${site.origin}/one`]);
    assert.deepEqual({ requests: site.requests, connections: site.connections }, { requests: [], connections: 0 });
    assert.equal(refusedOpenings(game).length, 32);
    assert.deepEqual(outcomes(game), []);
    await assertGameStayed(game);
  },

  async 'a save that would leave the filesystem nearly full is refused, and nothing of it stays'() {
    const game = await startGame({
      controls: [{ name: 'save', onclick: 'saveBytes(pattern(30, saved), `big-${saved}.bin`); saved += 1;' }],
      script: 'window.saved = 0;',
      // A small filesystem of its own: the program's data folder is on another, so the save is written
      // beside its place in the download folder first.
      prepare: (folder) => {
        execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=100m,mode=0755', 'tvl-test-downloads', folder]);
        // Lazily: the browser's helper processes may still be ending.
        onCleanup(() => execFileSync('umount', ['--lazy', folder]));
      },
    });
    for (let i = 0; i < 3; i += 1) {
      click(game, 'save');
      assert.equal(hash(await savedFile(game, `big-${i}.bin`)), hash(pattern(30, i)));
    }
    click(game, 'save');
    const [refused] = await nextOutcomes(game, 1, 3);
    assert.match(refused, new RegExp(`^cannot save the download of blob:\\S+: in ${game.folder} the file \\(30\\.0 MiB\\) `
      + "would leave less than 5\\.0 MiB of the filesystem's 100\\.0 MiB free \\(\\d+\\.\\d MiB free now\\)$"));

    // Room for one more, until something else takes most of it while the save is written.
    rmSync(join(game.folder, 'big-1.bin'));
    rmSync(join(game.folder, 'big-2.bin'));
    const begun = pauseSavesOnceBegun(game, [game.folder]);
    click(game, 'save');
    const saving = await begun;
    writeFileSync(join(game.folder, 'other.bin'), Buffer.alloc(38 * MIB, 1));
    saving.resume();
    const [stopped] = await nextOutcomes(game, 1, 4);
    assert.match(stopped, new RegExp('^cannot save the download of blob:\\S+: .*less than 5\\.0 MiB of the '
      + "filesystem's 100\\.0 MiB is free \\(\\d+\\.\\d MiB free\\)"));
    assert.deepEqual(readdirSync(game.folder).sort(), ['big-0.bin', 'other.bin'], 'nothing of the refused saves stays');
    await assertGameStayed(game);
  },

  async 'a link swapped in while a save is written is never written through, for blob: and data: saves alike'() {
    const game = await startGame({
      controls: [
        { name: 'blob', onclick: "saveBytes(pattern(64, 1), 'save.bin');" },
        { name: 'data', onclick: "save(dataAddress(pattern(16, 2)), 'save.bin');" },
      ],
      // Another user may write in the download folder.
      prepare: (folder) => chmodSync(folder, 0o777),
    });
    const victim = join(game.home.root, 'victim.txt');
    const elsewhere = join(game.home.root, 'elsewhere');
    mkdirSync(elsewhere);
    writeFileSync(join(elsewhere, 'notes.txt'), 'notes');
    const moved = join(game.home.root, 'Downloads-moved');
    const cases = [
      { control: 'blob', bytes: pattern(64, 1), swap: 'a link to one of the player\'s files at the name', saved: 'save (1).bin' },
      { control: 'data', bytes: pattern(16, 2), swap: 'a link to one of the player\'s files at the name', saved: 'save (1).bin' },
      { control: 'blob', bytes: pattern(64, 1), swap: 'the folder moved away and a link in its place', saved: 'save.bin' },
    ];
    let seen = 0;
    for (const { control, bytes, swap, saved } of cases) {
      step(`${control}: ${swap}`);
      writeFileSync(victim, 'the player\'s own file');
      const begun = pauseSavesOnceBegun(game, [game.folder, game.ownFolder]);
      click(game, control);
      const saving = await begun;
      let savedIn = game.folder;
      if (swap.startsWith('a link to')) {
        // Taking the place of the file made for the save, if there is one.
        rmSync(join(game.folder, 'save.bin'), { force: true });
        symlinkSync(victim, join(game.folder, 'save.bin'));
      } else {
        renameSync(game.folder, moved);
        symlinkSync(elsewhere, game.folder);
        savedIn = moved;
      }
      saving.resume();
      const [outcome] = await nextOutcomes(game, 1, seen);
      seen += 1;
      assert.ok(readFileSync(victim, 'utf8') === 'the player\'s own file',
        `${control}: ${swap}: the player's file was written through the link`);
      assert.deepEqual(readdirSync(elsewhere), ['notes.txt'], `${control}: ${swap}`);
      assert.equal(outcome, `download saved to ${join(savedIn, saved)}`, `${control}: ${swap}`);
      assert.equal(hash(readFileSync(join(savedIn, saved))), hash(bytes), `${control}: ${swap}`);
      if (savedIn === moved) {
        rmSync(game.folder);
        renameSync(moved, game.folder);
      } else {
        assert.equal(readlinkSync(join(game.folder, 'save.bin')), victim, 'the link is left as it was');
      }
      for (const name of readdirSync(game.folder)) rmSync(join(game.folder, name));
    }
    assert.deepEqual(privateFolders(game), []);
    await assertGameStayed(game);
  },

  async 'every save that fails says why in the log: a revoked blob, a name with a line break, a window closed mid-save'() {
    const game = await startGame({
      controls: [
        { name: 'revoked', onclick: "const url = URL.createObjectURL(new Blob(['gone'])); URL.revokeObjectURL(url); save(url, 'revoked.txt');" },
        { name: 'newline', attributes: 'download="two&#10;lines.txt"' },
        { name: 'big', onclick: "saveBytes(pattern(64, 3), 'big.bin');" },
      ],
      script: "document.getElementById('newline').href = URL.createObjectURL(new Blob(['two lines']));",
    });
    click(game, 'revoked');
    const [revoked] = await nextOutcomes(game, 1, 0);
    assert.match(revoked, /^cannot save the download of blob:\S+: the page's data at this address is gone \(its blob: address was revoked\)$/);

    click(game, 'newline');
    const [newline] = await nextOutcomes(game, 1, 1);
    assert.match(newline, /^cannot save blob:\S+: the browser engine took the link for no download \(it drops a download name that holds a line break\)/);

    const begun = pauseSavesOnceBegun(game, [game.ownFolder]);
    click(game, 'big');
    const saving = await begun;
    x11(game.display, 'xdotool', 'windowactivate', '--sync', game.window, 'key', 'alt+F4');
    assert.deepEqual(await game.program.exited, { code: 0, signal: null }, game.program.output());
    saving.resume();
    const [closed] = outcomes(game).slice(2);
    assert.match(closed ?? '', /^cannot save the download of blob:\S+: the window was closed before it was written$/);
    assert.deepEqual(readdirSync(game.folder), []);
    assert.deepEqual(privateFolders(game), []);
  },

  async 'what a save killed with the program had written is gone once the next launch saves'() {
    const game = await startGame({ controls: [{ name: 'big', onclick: "saveBytes(pattern(64, 5), 'big.bin');" }] });
    const begun = pauseSavesOnceBegun(game, [game.ownFolder]);
    click(game, 'big');
    const saving = await begun;
    game.program.child.kill('SIGKILL');
    assert.deepEqual(await game.program.exited, { code: null, signal: 'SIGKILL' });
    saving.resume();
    assert.equal(privateFolders(game).length, 1, 'the killed save left its private folder');

    launch(game.home, game.display, [], { TVL_WWW: game.www });
    await waitFor('the game loaded again', () => game.reporter.all('ready').length === 2);
    await waitFor('the program window', () => programWindow(game.display));
    click(game, 'big');
    assert.equal(hash(await savedFile(game, 'big.bin')), hash(pattern(64, 5)));
    assert.deepEqual(privateFolders(game), [], 'nothing is left of either save on its way');
    assert.deepEqual(readdirSync(game.folder), ['big.bin']);
  },
});
