// The sample game under examples/ played as players play it: real clicks and keys in two copies of the
// program, each on a host made of a namespace with a display of its own. One hosts a room, the other
// finds it, joins, talks through the host, leaves and comes back until the host closes the room.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import {
  launch, makeGame, makeHome, makeLan, programWindow, reporterScript, run, startDisplay, startReporterIn, step,
  waitFor, withGraphicsCards, x11,
} from './harness.mjs';

const EXAMPLE = fileURLToPath(new URL('../../examples/lantern-square/', import.meta.url));

// The host's machine: one card whose driver tells its memory size, one whose driver does not, both with
// long names.
const HOST_CARDS = [
  { vendor: '0x1002', device: '0x73bf', vramBytes: 16 * 1024 ** 3 },
  { vendor: '0x10de', device: '0x2520' },
];

// What the player sees, told to the test after every change of the page, and where a control is on
// the screen when the test asks. It only reads the page, and the adapters that the page was given.
const OBSERVER = (reporterUrl, who) => `<script>${reporterScript(reporterUrl)}
(() => {
  const who = ${JSON.stringify(who)};
  const text = (selector) => [...document.querySelectorAll(selector)].map((node) => node.textContent);
  // Wholly inside its panel, with nothing to scroll sideways.
  const fits = (node) => node.scrollWidth <= node.clientWidth &&
    node.getBoundingClientRect().right <= node.closest('section').getBoundingClientRect().right;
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
      chatFits: fits(document.getElementById('chat-log')),
      hostStatus: document.getElementById('host-status').textContent,
      rooms: text('#rooms li span'),
      roomButtons: text('#rooms button'),
      roomsNote: text('#rooms .empty').join(),
      addresses: text('#addresses li'),
      adapters: text('#adapters li'),
      adaptersFit: [...document.querySelectorAll('#adapters li')].every(fits),
      adapterNote: document.getElementById('adapter-note').textContent,
      enabled: [...document.querySelectorAll('button:enabled')].map((button) => button.textContent),
      fullScreenButton: document.getElementById('fullscreen').textContent,
      focused: document.activeElement.id,
      values: Object.fromEntries([...document.querySelectorAll('input[id]')].map((field) => [field.id, field.value])),
      size: innerWidth + 'x' + innerHeight,
    });
  };
  const changed = () => { if (!pending) { pending = true; setTimeout(view, 50); } };
  new MutationObserver(changed).observe(document.body, { subtree: true, childList: true, characterData: true });
  addEventListener('resize', changed);
  addEventListener('focusin', changed);
  addEventListener('input', changed);
  onInstruction((message) => {
    if (message.who !== who) return;
    const box = document.querySelector(message.locate).getBoundingClientRect();
    report({ kind: 'place', who, nonce: message.nonce, x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
  });
  view();
  window.__TVL_IPC__.invoke('gpu_info').then((info) => report({ kind: 'gpu', who, info }));
})();
</script>`;

function sampleGame(home, reporterUrl, who) {
  const files = {};
  for (const name of readdirSync(EXAMPLE)) files[name] = readFileSync(join(EXAMPLE, name));
  files['index.html'] = files['index.html'].toString().replace('</body>', `${OBSERVER(reporterUrl, who)}\n</body>`);
  return makeGame(home, files);
}

await run({
  async 'the sample game: a room is hosted, found, joined, talked in, left, joined again and closed'() {
    const [hostMachine, playerMachine] = makeLan([[0], [0]]);
    const reporter = await startReporterIn(hostMachine);
    let nonce = 0;

    // One player of the sample game: its own display, home and copy of the program.
    const player = async (who, machine, cards) => {
      const display = await startDisplay({ keyRepeat: false });
      const home = makeHome();
      const program = launch(home, display, [], { TVL_WWW: sampleGame(home, reporter.url, who) },
        [...machine.wrapper, ...(cards ? withGraphicsCards(cards) : [])]);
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
      // Keys go to a field only once the page has it in focus: keys typed before are lost. On a busy
      // machine the page may take typed keys after a later click, so a field is left only once it
      // holds what was typed; a key that the X server lost under load is made good by typing the
      // text again, a few times at most.
      const typeInto = async (selector, text, leaveKey) => {
        await click(selector);
        await sees(`${selector} in focus`, (view) => `#${view.focused}` === selector);
        const holds = (view) => view.values[selector.slice(1)] === text;
        for (let attempt = 1; ; attempt += 1) {
          x11(display, 'xdotool', 'key', 'ctrl+a', 'BackSpace');
          x11(display, 'xdotool', 'type', '--delay', '20', text);
          try {
            await waitFor(`${who} to see ${selector} holding "${text}"`, () => { const view = latest(); return view && holds(view); }, 15000);
            break;
          } catch (error) {
            if (attempt === 3) throw error;
            step(`${who}: ${selector} does not hold what was typed; typing it again`);
          }
        }
        x11(display, 'xdotool', 'key', leaveKey);
      };
      const type = (selector, text) => typeInto(selector, text, 'Tab');
      const say = (text) => typeInto('#chat-input', text, 'Return');
      // The first start goes full screen; controls are clicked only where they will stay.
      await sees('the page in full screen', (view) => view.adapters.length > 0 && view.size === '1280x800');
      return { display, window, program, latest, sees, click, type, say };
    };

    const host = await player('host', hostMachine, HOST_CARDS);
    const guest = await player('guest', playerMachine);
    await host.sees('the full screen button offer to leave it', (view) => view.fullScreenButton === 'Leave full screen');

    // Every adapter is listed by its whole name, with its memory size only where the driver tells it.
    const { adapters } = (await waitFor("the host's adapters", () => reporter.all('gpu').find((m) => m.who === 'host'))).info;
    assert.deepEqual(adapters.map((adapter) => adapter.vramMb).sort((a, b) => a - b), [0, 16384]);
    const labels = ['Automatic', ...adapters.map((adapter) => adapter.name + (adapter.vramMb ? ` (${adapter.vramMb} MB)` : ''))];
    await host.sees('every adapter in full', (view) => view.adapters.join('\n') === labels.join('\n') && view.adaptersFit);
    // Choosing what runs restarts nothing.
    await host.sees('the running adapter', (view) => view.adapterNote === 'Running on: Automatic.');
    await host.click('#use-adapter');
    await host.sees('no restart', (view) => view.adapterNote === 'Already running on it.');
    await host.sees('its address', (view) => view.addresses.join() === hostMachine.address);

    // The room is named after the player as the player is called when hosting begins. Looking while
    // hosting lists the host's own room, not as one to join.
    await host.type('#player-name', 'Ada');
    await host.click('#look');
    await host.click('#host-start');
    const hosting = await host.sees('its room open',
      (view) => /^Hosting on port 4173\d at 10\.98\.0\.1\.$/.test(view.hostStatus));
    assert.ok(hosting.chat.includes('You host “Ada\'s room”. Players nearby can join now.'), hosting.chat.join('\n'));
    await host.sees('its own room, not to be joined',
      (view) => view.rooms.includes('Ada\'s room · Ada · 1 here (your room)') && view.roomButtons.length === 0);
    await host.click('#stop-looking');
    await host.sees('the search stopped', (view) => view.roomsNote === 'Not looking.');

    await guest.type('#player-name', 'Bo');
    await guest.click('#look');
    await guest.sees('the room', (view) => view.rooms.includes('Ada\'s room · Ada · 1 here') && view.roomButtons.join() === 'Join');
    // A room renamed while it is open is announced under its new, whole name.
    await host.type('#room-name', 'Night market at the old harbor');
    const room = 'Night market at the old harbor · Ada · 1 here';
    await guest.sees('the room renamed', (view) => view.rooms.includes(room));

    await guest.click('#rooms button');
    await guest.sees('the welcome', (view) => view.chat.includes('Welcome to Night market at the old harbor!') && view.chat.includes('Bo joined.'));
    await guest.sees('the search stopped on joining, and a way out',
      (view) => view.rooms.join() === 'You are in “Night market at the old harbor”.' && view.roomButtons.join() === 'Leave');
    await host.sees('the guest arrive', (view) => view.chat.includes('Bo joined.'));

    await host.say('evening, Bo');
    await guest.sees("the host's message", (view) => view.chat.includes('Ada: evening, Bo'));
    await guest.say('hi Ada!');
    await host.sees("the guest's message", (view) => view.chat.includes('Bo: hi Ada!'));
    await guest.sees('its own message back from the host', (view) => view.chat.includes('Bo: hi Ada!'));
    // A word longer than the chat is wide is broken over lines, not scrolled sideways.
    const word = 'lantern'.repeat(30);
    await guest.say(word);
    for (const who of [host, guest]) await who.sees('the long word wrapped', (view) => view.chat.includes(`Bo: ${word}`) && view.chatFits);

    // The guest leaves: it may host or look again, and the room stays open for it to come back.
    await guest.click('#rooms button');
    await guest.sees('itself out of the room', (view) => view.chat.includes('You left the room.') &&
      view.roomsNote === 'Not looking.' && view.enabled.includes('Host') && view.enabled.includes('Look for rooms'));
    await host.sees('the guest leave', (view) => view.chat.includes('Bo left.'));
    await guest.click('#look');
    await guest.sees('the room again', (view) => view.rooms.includes(room) && view.roomButtons.join() === 'Join');
    await guest.click('#rooms button');
    await host.sees('the guest back', (view) => view.chat.filter((line) => line === 'Bo joined.').length === 2);
    await guest.sees('a way out again', (view) => view.roomButtons.join() === 'Leave');

    // The first start is full screen; the game's button leaves it and then offers to go back.
    const state = () => x11(host.display, 'xprop', '-id', host.window, '_NET_WM_STATE');
    assert.ok(state().includes('FULLSCREEN'), state());
    await host.click('#fullscreen');
    await waitFor('the host window out of full screen', () => !state().includes('FULLSCREEN'));
    await host.sees('the page out of full screen, and the button offering it',
      (view) => view.size !== '1280x800' && view.fullScreenButton === 'Full screen');

    await host.click('#host-stop');
    await host.sees('its room closed', (view) => view.hostStatus === 'Not hosting.' && view.chat.includes('Your room is closed.'));
    await guest.sees('the room closed', (view) => view.chat.includes('The host closed the room.') &&
      view.roomButtons.length === 0 && view.enabled.includes('Host') && view.enabled.includes('Look for rooms'));
    assert.equal(host.latest().chat.filter((line) => line === 'Your room is closed.').length, 1, host.latest().chat.join('\n'));
    assert.equal(host.program.child.exitCode, null, host.program.output());
    assert.equal(guest.program.child.exitCode, null, guest.program.output());
  },
});
