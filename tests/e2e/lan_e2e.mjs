// LAN play as players meet it: copies of the real program on hosts made of namespaces; one hosts on
// two networks, a player on each network finds the game at the host's address there and joins, and
// they exchange messages until the host stops. Beacons and game traffic stay inside the namespaces.
import assert from 'node:assert/strict';
import {
  launch, makeGame, makeHome, makeLan, reporterScript, run, startDisplay, startReporterIn, WAIT_SCALE, waitFor,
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

const PLAYER_PAGE = (reporterUrl, who) => `<!doctype html><title>player</title><script>${reporterScript(reporterUrl)}
const who = ${JSON.stringify(who)};
(async () => {
  let games = [];
  for (let attempt = 0; attempt < ${Math.ceil(100 * WAIT_SCALE)} && games.length === 0; attempt += 1) {
    games = await window.__TVL_IPC__.invoke('lan_games');
    if (games.length === 0) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  report({ kind: 'games', who, games });
  const game = games[0];
  const net = new WebSocket('ws://' + game.address + ':' + game.port + '/net');
  net.binaryType = 'arraybuffer';
  net.onopen = () => {
    net.send('hello from ' + who);
    net.send(new Uint8Array([9, 8, 7]));
  };
  net.onmessage = (message) => report(typeof message.data === 'string'
    ? { kind: 'received', who, text: message.data }
    : { kind: 'received', who, bytes: Array.from(new Uint8Array(message.data)) });
  net.onclose = (event) => report({ kind: 'closed', who, code: event.code, reason: event.reason });
})();
</script>`;

await run({
  async 'a game hosted on two networks is found and joined from each, played, and stopped'() {
    const display = await startDisplay();
    // The host is on both networks, each player on one of them.
    const [hostMachine, ...playerMachines] = makeLan([[0, 1], [0], [1]]);
    const reporter = await startReporterIn(hostMachine);

    const hostHome = makeHome();
    const host = launch(hostHome, display, [], { TVL_WWW: makeGame(hostHome, { 'index.html': HOST_PAGE(reporter) }) },
      hostMachine.wrapper);
    const { hosting } = await reporter.next('hosting');
    assert.ok(hosting.port >= 41730 && hosting.port <= 41739, String(hosting.port));
    assert.match(hosting.token, /^[0-9a-f]{32}$/);
    assert.deepEqual([...hosting.addresses].sort(), [...hostMachine.addresses].sort());
    assert.deepEqual(Object.keys(hosting), ['port', 'token', 'addresses']);

    const players = playerMachines.map((machine, index) => {
      const who = 'player' + (index + 1);
      const home = makeHome();
      const page = PLAYER_PAGE(reporter.urlAt(hostMachine.addresses[index]), who);
      const program = launch(home, display, [], { TVL_WWW: makeGame(home, { 'index.html': page }) }, machine.wrapper);
      return { who, machine, program, hostAddress: hostMachine.addresses[index] };
    });

    for (const player of players) {
      const { games } = await waitFor(`${player.who}'s games`, () => reporter.all('games').find((m) => m.who === player.who));
      assert.equal(games.length, 1, JSON.stringify(games));
      assert.deepEqual({ address: games[0].address, port: games[0].port, name: games[0].name, tvl: games[0].tvl },
        { address: player.hostAddress, port: hosting.port, name: 'E2E game', tvl: 'lan' });
    }

    const events = () => reporter.all('event');
    await waitFor('both players joined and spoke', () => events().length >= 6);
    for (const player of players) {
      const joined = events().find((e) => e.event === 'client_joined' && e.text === player.machine.address);
      assert.ok(joined, `${player.who} joined from ${player.machine.address}: ${JSON.stringify(events())}`);
      const own = events().filter((e) => e.id === joined.id).map(({ event, text, bytes }) => ({ event, text, bytes }));
      assert.deepEqual(own, [
        { event: 'client_joined', text: player.machine.address, bytes: undefined },
        { event: 'client_text', text: 'hello from ' + player.who, bytes: undefined },
        { event: 'client_binary', text: undefined, bytes: [9, 8, 7] },
      ]);
      const received = await waitFor(`${player.who}'s messages`, () => {
        const mine = reporter.all('received').filter((m) => m.who === player.who);
        return mine.length >= 2 ? mine : null;
      });
      assert.deepEqual(received.map(({ text, bytes }) => ({ text, bytes })),
        [{ text: 'welcome', bytes: undefined }, { text: undefined, bytes: [1, 2, 3] }]);
    }

    reporter.send({ stop: true });
    assert.equal((await reporter.next('stopped')).answer, null);
    for (const player of players) {
      const closed = await waitFor(`${player.who} closed`, () => reporter.all('closed').find((m) => m.who === player.who));
      assert.deepEqual({ code: closed.code, reason: closed.reason }, { code: 1001, reason: 'host left' });
      assert.equal(player.program.child.exitCode, null, player.program.output());
    }
    assert.match(hostHome.log(), /lan: hosting on port \d+[\s\S]*lan: stopped hosting/);
    assert.equal(host.child.exitCode, null, host.output());
  },
});
