// The sample game under examples/ played as players play it: real clicks and keys in two copies of the
// program, each on a host made of a namespace with a display of its own. One hosts a room, the other
// finds it, joins, and they talk through the host until it closes the room.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import {
  launch, makeGame, makeHome, makeLan, programWindow, reporterScript, run, startDisplay, startReporterIn, waitFor,
  x11,
} from './harness.mjs';

const EXAMPLE = fileURLToPath(new URL('../../examples/lantern-square/', import.meta.url));

// What the player sees, told to the test after every change of the page, and where a control is on
// the screen when the test asks. It only reads the page.
const OBSERVER = (reporterUrl, who) => `<script>${reporterScript(reporterUrl)}
(() => {
  const who = ${JSON.stringify(who)};
  const text = (selector) => [...document.querySelectorAll(selector)].map((node) => node.textContent);
  const line = (item) => {
    const from = item.querySelector('.from');
    return from ? from.textContent + ': ' + item.textContent.slice(from.textContent.length) : item.textContent;
  };
  let pending = false;
  const view = () => {
    pending = false;
    report({
      kind: 'view', who,
      chat: [...document.querySelectorAll('#chat-log li')].map(line),
      hostStatus: document.getElementById('host-status').textContent,
      rooms: text('#rooms li span'),
      roomsNote: text('#rooms .empty').join(),
      addresses: text('#addresses li'),
      adapters: text('#adapter option'),
      adapterNote: document.getElementById('adapter-note').textContent,
      size: innerWidth + 'x' + innerHeight,
    });
  };
  const changed = () => { if (!pending) { pending = true; setTimeout(view, 50); } };
  new MutationObserver(changed).observe(document.body, { subtree: true, childList: true, characterData: true });
  addEventListener('resize', changed);
  onInstruction((message) => {
    if (message.who !== who) return;
    const box = document.querySelector(message.locate).getBoundingClientRect();
    report({ kind: 'place', who, nonce: message.nonce, x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
  });
  view();
})();
</script>`;

function sampleGame(home, reporterUrl, who) {
  const files = {};
  for (const name of readdirSync(EXAMPLE)) files[name] = readFileSync(join(EXAMPLE, name));
  files['index.html'] = files['index.html'].toString().replace('</body>', `${OBSERVER(reporterUrl, who)}\n</body>`);
  return makeGame(home, files);
}

await run({
  async 'the sample game: a room is hosted, found, joined and talked in, and closed'() {
    const [hostMachine, playerMachine] = makeLan([[0], [0]]);
    const reporter = await startReporterIn(hostMachine);
    let nonce = 0;

    // One player of the sample game: its own display, home and copy of the program.
    const player = async (who, machine) => {
      const display = await startDisplay();
      const home = makeHome();
      const program = launch(home, display, [], { TVL_WWW: sampleGame(home, reporter.url, who) }, machine.wrapper);
      const window = await waitFor(`${who}'s window`, () => programWindow(display));
      const latest = () => reporter.all('view').filter((m) => m.who === who).at(-1);
      const sees = (what, check) => waitFor(`${who} to see ${what}`, () => { const view = latest(); return view && check(view) && view; });
      const click = async (selector) => {
        nonce += 1;
        const asked = nonce;
        reporter.send({ who, locate: selector, nonce: asked });
        const place = await waitFor(`where ${who}'s ${selector} is`,
          () => reporter.all('place').find((m) => m.who === who && m.nonce === asked));
        x11(display, 'xdotool', 'mousemove', '--window', window, String(place.x), String(place.y), 'click', '1');
      };
      const type = async (selector, text) => {
        await click(selector);
        x11(display, 'xdotool', 'key', 'ctrl+a', 'BackSpace');
        x11(display, 'xdotool', 'type', '--delay', '20', text);
        x11(display, 'xdotool', 'key', 'Tab');
      };
      const say = async (text) => {
        await click('#chat-input');
        x11(display, 'xdotool', 'type', '--delay', '20', text);
        x11(display, 'xdotool', 'key', 'Return');
      };
      // The first start goes full screen; controls are clicked only where they will stay.
      await sees('the page in full screen', (view) => view.adapters.length > 0 && view.size === '1280x800');
      return { display, window, program, latest, sees, click, type, say };
    };

    const host = await player('host', hostMachine);
    const guest = await player('guest', playerMachine);

    // The graphics list holds at least the automatic choice, and choosing what runs restarts nothing.
    await host.sees('the adapters', (view) => view.adapters[0] === 'Automatic' && view.adapterNote === 'Running on: Automatic.');
    await host.click('#use-adapter');
    await host.sees('no restart', (view) => view.adapterNote === 'Already running on it.');
    await host.sees('its address', (view) => view.addresses.join() === hostMachine.address);

    await host.type('#player-name', 'Ada');
    await host.type('#room-name', 'Night market');
    await host.click('#host-start');
    const hosting = await host.sees('its room open',
      (view) => /^Hosting on port 4173\d at 10\.98\.0\.1\.$/.test(view.hostStatus));
    assert.ok(hosting.chat.includes('You host “Night market”. Players nearby can join now.'), hosting.chat.join('\n'));

    await guest.type('#player-name', 'Bo');
    await guest.click('#look');
    await guest.sees('the room', (view) => view.rooms.includes('Night market · Ada · 1 here'));
    await guest.click('#rooms button');
    await guest.sees('the welcome', (view) => view.chat.includes('Welcome to Night market!') && view.chat.includes('Bo joined.'));
    await guest.sees('the search stopped on joining', (view) => view.roomsNote === 'Not looking.' && view.rooms.length === 0);
    await host.sees('the guest arrive', (view) => view.chat.includes('Bo joined.'));

    await host.say('evening, Bo');
    await guest.sees("the host's message", (view) => view.chat.includes('Ada: evening, Bo'));
    await guest.say('hi Ada!');
    await host.sees("the guest's message", (view) => view.chat.includes('Bo: hi Ada!'));
    await guest.sees('its own message back from the host', (view) => view.chat.includes('Bo: hi Ada!'));

    // The first start is full screen; the game's button leaves it.
    const state = () => x11(host.display, 'xprop', '-id', host.window, '_NET_WM_STATE');
    assert.ok(state().includes('FULLSCREEN'), state());
    await host.click('#fullscreen');
    await waitFor('the host window out of full screen', () => !state().includes('FULLSCREEN'));
    await host.sees('the page out of full screen', (view) => view.size !== '1280x800');

    await host.click('#host-stop');
    await host.sees('its room closed', (view) => view.hostStatus === 'Not hosting.' && view.chat.includes('Your room is closed.'));
    await guest.sees('the room closed', (view) => view.chat.includes('The host closed the room.'));
    assert.equal(host.latest().chat.filter((line) => line === 'Your room is closed.').length, 1, host.latest().chat.join('\n'));
    assert.equal(host.program.child.exitCode, null, host.program.output());
    assert.equal(guest.program.child.exitCode, null, guest.program.output());
  },
});
