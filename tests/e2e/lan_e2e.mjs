// LAN play as players meet it: two copies of the real program on two hosts of a network made of
// namespaces; one hosts, the other finds the game and joins, and they exchange messages until the
// host stops. Beacons and game traffic stay inside the test's namespaces.
import assert from 'node:assert/strict';
import {
  launch, makeGame, makeHome, makeLan, reporterScript, run, startDisplay, startReporterIn,
} from './harness.mjs';

const HOST_PAGE = (reporter) => `<!doctype html><title>host</title><script>${reporterScript(reporter.url)}
const KINDS = { 1: 'client_joined', 2: 'client_text', 3: 'client_binary', 4: 'client_left' };
const command = (kind, id, payload) => {
  const bytes = typeof payload === 'string' ? new TextEncoder().encode(payload) : payload;
  const frame = new Uint8Array(5 + bytes.length);
  frame[0] = kind;
  new DataView(frame.buffer).setUint32(1, id);
  frame.set(bytes, 5);
  return frame;
};
(async () => {
  const hosting = await window.__TVL_IPC__.invoke('lan_host_start');
  report({ kind: 'hosting', hosting });
  const hub = new WebSocket('ws://127.0.0.1:' + hosting.port + '/hub?token=' + hosting.token);
  hub.binaryType = 'arraybuffer';
  hub.onopen = () => hub.send(JSON.stringify({ beacon: { name: 'E2E game', seats: 4 } }));
  hub.onmessage = (message) => {
    const bytes = new Uint8Array(message.data);
    const id = new DataView(message.data).getUint32(1);
    const body = bytes.slice(5);
    const event = { kind: 'event', event: KINDS[bytes[0]], id };
    if (bytes[0] === 3) event.bytes = Array.from(body);
    else event.text = new TextDecoder().decode(body);
    report(event);
    if (bytes[0] === 1) {
      hub.send(command(2, id, 'welcome'));
      hub.send(command(3, id, new Uint8Array([1, 2, 3])));
    }
  };
  onInstruction(async () => {
    report({ kind: 'stopped', answer: await window.__TVL_IPC__.invoke('lan_host_stop') });
  });
})();
</script>`;

const PLAYER_PAGE = (reporter) => `<!doctype html><title>player</title><script>${reporterScript(reporter.url)}
(async () => {
  let games = [];
  for (let attempt = 0; attempt < 100 && games.length === 0; attempt += 1) {
    games = await window.__TVL_IPC__.invoke('lan_games');
    if (games.length === 0) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  report({ kind: 'games', games });
  const game = games[0];
  const net = new WebSocket('ws://' + game.address + ':' + game.port + '/net');
  net.binaryType = 'arraybuffer';
  net.onopen = () => {
    net.send('hello host');
    net.send(new Uint8Array([9, 8, 7]));
  };
  net.onmessage = (message) => report(typeof message.data === 'string'
    ? { kind: 'received', text: message.data }
    : { kind: 'received', bytes: Array.from(new Uint8Array(message.data)) });
  net.onclose = (event) => report({ kind: 'closed', code: event.code, reason: event.reason });
})();
</script>`;

await run({
  async 'a game hosted on one host is found, joined and played from another until the host stops'() {
    const display = await startDisplay();
    const [hostMachine, playerMachine] = makeLan(2);
    const reporter = await startReporterIn(hostMachine);

    const hostHome = makeHome();
    const playerHome = makeHome();
    const host = launch(hostHome, display, [], { TVL_WWW: makeGame(hostHome, { 'index.html': HOST_PAGE(reporter) }) },
      hostMachine.wrapper);
    const { hosting } = await reporter.next('hosting');
    assert.ok(hosting.port >= 41730 && hosting.port <= 41739, String(hosting.port));
    assert.match(hosting.token, /^[0-9a-f]{32}$/);
    assert.ok(hosting.addresses.includes(hostMachine.address), JSON.stringify(hosting.addresses));
    assert.deepEqual(Object.keys(hosting), ['port', 'token', 'addresses']);

    const player = launch(playerHome, display, [],
      { TVL_WWW: makeGame(playerHome, { 'index.html': PLAYER_PAGE(reporter) }) }, playerMachine.wrapper);
    const { games } = await reporter.next('games');
    assert.equal(games.length, 1, JSON.stringify(games));
    assert.equal(games[0].address, hostMachine.address);
    assert.equal(games[0].port, hosting.port);
    assert.equal(games[0].name, 'E2E game');
    assert.equal(games[0].tvl, 'lan');

    const events = () => reporter.all('event').map(({ event, id, text, bytes }) => ({ event, id, text, bytes }));
    const joined = await reporter.next('event');
    assert.deepEqual({ event: joined.event, text: joined.text }, { event: 'client_joined', text: playerMachine.address });
    const received = async (count) => {
      const deadline = Date.now() + 30000;
      while (reporter.all('received').length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      return reporter.all('received').map(({ text, bytes }) => ({ text, bytes }));
    };
    assert.deepEqual(await received(2), [{ text: 'welcome', bytes: undefined }, { text: undefined, bytes: [1, 2, 3] }]);
    const deadline = Date.now() + 30000;
    while (events().length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(events().slice(1), [
      { event: 'client_text', id: joined.id, text: 'hello host', bytes: undefined },
      { event: 'client_binary', id: joined.id, text: undefined, bytes: [9, 8, 7] },
    ]);

    reporter.send({ stop: true });
    assert.equal((await reporter.next('stopped')).answer, null);
    const closed = await reporter.next('closed');
    assert.deepEqual({ code: closed.code, reason: closed.reason }, { code: 1001, reason: 'host left' });
    assert.match(hostHome.log(), /lan: hosting on port \d+[\s\S]*lan: stopped hosting/);
    assert.equal(host.child.exitCode, null, host.output());
    assert.equal(player.child.exitCode, null, player.output());
  },
});
