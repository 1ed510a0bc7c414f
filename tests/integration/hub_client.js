// WebSocket peers of the hub for the hub tests, written on Node's `ws` so that the hub is tested against a
// client it does not share code with. One scenario per run; what it saw is printed as one JSON document.
// Every wait has a time limit, so a run always ends by itself.
'use strict';

const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');
const WebSocket = require('ws');

const WAIT_LIMIT_MS = 10000;
// Longer than the hub's silence limit with its keep-alive period.
const SILENCE_WAIT_LIMIT_MS = 25000;

const KIND = { joined: 1, text: 2, binary: 3, left: 4 };
const COMMAND = { sendText: 2, sendBinary: 3, closeClient: 4, multicast: 5 };

// A ws connection that keeps every message and its close, and lets the scenario wait for them.
class Peer {
    constructor(url) {
        this.messages = [];
        this.waiters = [];
        this.status = null;
        this.closed = new Promise((resolve) => {
            this.ws = new WebSocket(url);
            this.ws.on('message', (data, isBinary) => {
                this.messages.push({ binary: isBinary, data: Buffer.from(data) });
                this.wake();
            });
            this.ws.on('unexpected-response', (request, response) => {
                this.status = response.statusCode;
                resolve({ status: response.statusCode, headers: response.headers });
                request.destroy();
            });
            this.ws.on('error', () => {});
            this.ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() }));
        });
        this.opened = new Promise((resolve) => {
            this.ws.on('open', () => resolve(true));
            this.closed.then(() => resolve(false));
        });
    }

    wake() {
        this.waiters = this.waiters.filter((waiter) => !waiter());
    }

    // The first message, from `from` on, that the test accepts; rejects after the limit.
    next(accept, from = 0, limit = WAIT_LIMIT_MS) {
        return new Promise((resolve, reject) => {
            const look = () => {
                for (let i = from; i < this.messages.length; ++i) {
                    if (accept(this.messages[i])) {
                        resolve(this.messages[i]);
                        return true;
                    }
                }
                return false;
            };
            if (look()) return;
            const timer = setTimeout(() => reject(new Error('no such message in time')), limit);
            this.waiters.push(() => look() && (clearTimeout(timer), true));
        });
    }
}

// The host page: a Peer on /hub whose binary messages are client events.
class HostPage extends Peer {
    constructor(base, token) {
        super(`${base}/hub?token=${token}`);
    }

    event(kind, id) {
        return this.next((m) => m.binary && m.data[0] === kind && (id === undefined || m.data.readUInt32BE(1) === id))
            .then((m) => ({ id: m.data.readUInt32BE(1), body: m.data.subarray(5) }));
    }

    command(kind, id, payload = Buffer.alloc(0)) {
        const head = Buffer.alloc(5);
        head[0] = kind;
        head.writeUInt32BE(id, 1);
        this.ws.send(Buffer.concat([head, Buffer.from(payload)]));
    }
}

function withinLimit(promise, what) {
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error(what)), WAIT_LIMIT_MS));
    return Promise.race([promise, late]);
}

// The hub registers the host page just after writing its 101: a player that comes in between is
// refused with 503. `connect` makes one attempt and gives something with its `status`; it is made
// again until the host page is registered, for a bounded time.
async function whileHostRegisters(connect) {
    const deadline = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
        const attempt = await connect();
        if (attempt.status !== 503 || Date.now() > deadline) return attempt;
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
}

async function join(host, base) {
    const player = await whileHostRegisters(async () => {
        const attempt = new Peer(`${base}/net`);
        await withinLimit(attempt.opened, 'player did not connect');
        return attempt;
    });
    const joined = await host.event(KIND.joined, undefined);
    host.messages = host.messages.filter((m) => !(m.data[0] === KIND.joined && m.data.readUInt32BE(1) === joined.id));
    return { player, id: joined.id, address: joined.body.toString() };
}

const received = (m) => ({ binary: m.binary, hex: m.data.toString('hex') });

// Both ways through the hub on loopback: events, commands, close instructions and handshake refusals.
async function relay(base, token) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    const seen = {};
    const second = new HostPage(base, token);
    const wrong = new HostPage(base, 'f'.repeat(32));
    seen.second_host = (await second.closed).status;
    seen.wrong_token = (await wrong.closed).status;

    const a = await join(host, base);
    const b = await join(host, base);
    seen.ids = [a.id, b.id];
    seen.address = a.address;

    a.player.ws.send('hi');
    seen.client_text = (await host.event(KIND.text, a.id)).body.toString();
    b.player.ws.send(Buffer.from([1, 2, 3]), { binary: true });
    seen.client_binary = (await host.event(KIND.binary, b.id)).body.toString('hex');

    host.command(COMMAND.sendText, a.id, 'yo');
    host.command(COMMAND.sendBinary, b.id, [0xff, 0x00]);
    host.command(COMMAND.sendText, a.id, [0xff, 0x41]);
    const ids = Buffer.alloc(8);
    ids.writeUInt32BE(a.id, 0);
    ids.writeUInt32BE(b.id, 4);
    host.ws.send(Buffer.concat([Buffer.from([COMMAND.multicast, 3, 2]), ids, Buffer.from('xyz')]));
    await a.player.next(() => true, 2);
    await b.player.next(() => true, 1);
    seen.to_a = a.player.messages.map(received);
    seen.to_b = b.player.messages.map(received);

    const reason = Buffer.concat([Buffer.from([0x0f, 0xa0]), Buffer.from('bye')]);
    host.command(COMMAND.closeClient, b.id, reason);
    seen.b_closed = await withinLimit(b.player.closed, 'close instruction not carried out');
    seen.b_left = (await host.event(KIND.left, b.id)).body.length;
    a.player.ws.close(4000);
    seen.a_closed = await withinLimit(a.player.closed, 'the player\'s close was not answered');
    seen.a_left = (await host.event(KIND.left, a.id)).body.length;
    host.ws.close();
    await host.closed;
    return seen;
}

// The client limit, the message size limit and ill-formed text.
async function limits(base, token) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    const players = [];
    for (let i = 0; i < 16; ++i) players.push(await join(host, base));
    const seen = { joined: players.length };
    seen.seventeenth = (await new Peer(`${base}/net`).closed).status;

    const [big, huge, garbled] = players;
    big.player.ws.send(Buffer.alloc(65536, 7), { binary: true });
    seen.largest_event_bytes = (await host.event(KIND.binary, big.id)).body.length + 5;
    huge.player.ws.send(Buffer.alloc(65537, 7), { binary: true });
    seen.oversized = await withinLimit(huge.player.closed, 'oversized message not refused');
    seen.oversized_left = (await host.event(KIND.left, huge.id)).id;
    garbled.player.ws.send(Buffer.from([0x61, 0xff]), { binary: false });
    await withinLimit(garbled.player.closed, 'ill-formed text not refused');
    seen.garbled_left = (await host.event(KIND.left, garbled.id)).id;
    seen.garbled_id = garbled.id;
    seen.oversized_id = huge.id;
    for (const { player } of players) player.ws.terminate();
    host.ws.close();
    await host.closed;
    return seen;
}

// A raw connection that completes the handshake on /net and then answers nothing, not even pings.
function silentPlayer(port) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1');
        const key = crypto.randomBytes(16).toString('base64');
        socket.on('connect', () => socket.write(`GET /net HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n` +
            `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`));
        socket.once('data', (data) => (data.toString().startsWith('HTTP/1.1 101') ? resolve(socket) : reject(data)));
        socket.on('error', reject);
    });
}

// A silent player is dropped between 15 and 20 s; a connection that never sends its request at 10 s.
async function silence(base, token, port) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    const stalled = net.connect(port, '127.0.0.1');
    const stalledAt = Date.now();
    const stalledEnded = new Promise((resolve) => stalled.on('close', () => resolve(Date.now() - stalledAt)));
    stalled.on('error', () => {});
    // ws answers every ping by itself: this player sends nothing else and must stay.
    const answering = await join(host, base);
    const silent = await silentPlayer(port);
    const joined = await host.event(KIND.joined, undefined);
    const joinedAt = Date.now();
    const left = await host.next((m) => m.binary && m.data[0] === KIND.left, 0, SILENCE_WAIT_LIMIT_MS);
    const seen = { silent_dropped_after_ms: Date.now() - joinedAt, same_id: left.data.readUInt32BE(1) === joined.id };
    seen.stalled_closed_after_ms = await stalledEnded;
    seen.host_still_open = host.ws.readyState === WebSocket.OPEN;
    seen.answering_player_still_open = answering.player.ws.readyState === WebSocket.OPEN;
    answering.player.ws.terminate();
    silent.destroy();
    host.ws.close();
    return seen;
}

// Host page and one player until hosting stops; `ready` is created once both are connected.
async function stop(base, token, ready) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    const { player } = await join(host, base);
    fs.writeFileSync(ready, '');
    const wait = (closed) => Promise.race([closed, new Promise((resolve) => setTimeout(() => resolve(null), 20000))]);
    return { host: await wait(host.closed), player: await wait(player.closed) };
}

// The host page alone: answers the first text of a player with "welcome" and reports what it saw.
async function hostPage(base, token, ready) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    fs.writeFileSync(ready, '');
    const joined = await withinLimit(host.event(KIND.joined, undefined), 'nobody joined');
    const text = await host.event(KIND.text, joined.id);
    host.command(COMMAND.sendText, joined.id, 'welcome');
    await host.event(KIND.left, joined.id);
    host.ws.close();
    return { address: joined.body.toString(), text: text.body.toString() };
}

// A player from elsewhere: says hello and waits for the answer.
async function player(base) {
    const peer = new Peer(`${base}/net`);
    await withinLimit(peer.opened, 'player did not connect');
    peer.ws.send('hello');
    const answer = await peer.next(() => true);
    peer.ws.close(1000);
    await peer.closed;
    return { answer: answer.data.toString(), binary: answer.binary };
}

const BEACON_PORT = 41720;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sleepUntil = (time) => new Promise((resolve) => setTimeout(resolve, Math.max(0, time - Date.now())));

// The host page's game information and the room's beacons as heard on this network: the first beacon
// leaves at once on the first information (again after the information was withdrawn), a replacement
// waits for the room's next tick, and nothing is heard once hosting stopped. `ready` is created when
// hosting may stop. Each step is timed from just after one of the room's ticks, a second from the next.
async function beacons(base, token, ready) {
    const heard = [];
    const udp = dgram.createSocket({ type: 'udp4', reuseAddr: true });
    udp.on('message', (text) => heard.push({ at: Date.now(), name: JSON.parse(text).name }));
    await new Promise((resolve) => udp.bind(BEACON_PORT, resolve));
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    await sleep(1500);
    const seen = { before_game_information: heard.length };
    const announce = (name) => {
        host.ws.send(JSON.stringify({ beacon: name === null ? null : { name } }));
        return Date.now();
    };
    const beacon = async (name, since) => {
        for (const deadline = Date.now() + WAIT_LIMIT_MS; Date.now() < deadline; await sleep(5)) {
            const found = heard.find((b) => b.name === name && b.at >= since);
            if (found) return found.at;
        }
        throw new Error(`no beacon of ${name}`);
    };
    // Every beacon goes to several targets at once: a tick is the next beacon well after the last one.
    const tickAfter = (name, previous) => beacon(name, previous + 200);

    let sent = announce('A');
    const firstA = await beacon('A', sent);
    seen.first_after_ms = firstA - sent;
    const tick = await tickAfter('A', firstA);
    await sleepUntil(tick + 100);
    announce(null);
    await sleepUntil(tick + 2100);
    seen.while_withdrawn = heard.filter((b) => b.at > tick + 150).length;
    sent = announce('B');
    const firstB = await beacon('B', sent);
    seen.first_again_after_ms = firstB - sent;
    const tickB = await tickAfter('B', firstB);
    await sleepUntil(tickB + 100);
    sent = announce('C');
    seen.replacement_after_ms = (await beacon('C', sent)) - sent;

    fs.writeFileSync(ready, '');
    const closed = await withinLimit(host.closed, 'hosting did not stop');
    const stopped = Date.now();
    await sleep(2500);
    seen.host_page_closed = closed;
    seen.after_stop = heard.filter((b) => b.at > stopped).length;
    udp.close();
    return seen;
}

async function main() {
    const [scenario, address, port, token, extra] = process.argv.slice(2);
    const base = `ws://${address}:${port}`;
    const scenarios = {
        relay: () => relay(base, token),
        limits: () => limits(base, token),
        silence: () => silence(base, token, Number(port)),
        stop: () => stop(base, token, extra),
        'host-page': () => hostPage(base, token, extra),
        player: () => player(base),
        beacons: () => beacons(base, token, extra),
    };
    await report(scenarios[scenario]);
}

// Runs the scenario, prints what it saw (or how it failed) as one JSON document and exits.
async function report(scenario) {
    try {
        process.stdout.write(JSON.stringify(await scenario()) + '\n');
        process.exit(0);
    } catch (error) {
        process.stdout.write(JSON.stringify({ failed: String(error && error.stack || error) }) + '\n');
        process.exit(1);
    }
}

if (require.main === module) {
    main();
}

module.exports = { Peer, HostPage, KIND, COMMAND, withinLimit, whileHostRegisters, join, report };
