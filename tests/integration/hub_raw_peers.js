// Peers of the hub that misbehave on purpose, written on raw TCP sockets: each speaks just enough
// WebSocket to reach the state it wants and then does what an honest client would not (keeps TCP open
// after a close, breaks the framing, announces frames it never sends, floods). The host page is Node's
// `ws` unless the scenario needs it to misbehave as well. One scenario per run; what it saw is printed as
// one JSON document. Every wait has a time limit, so a run always ends by itself.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { HostPage, KIND, COMMAND, withinLimit, whileHostRegisters, join, report } = require('./hub_client.js');

const OPCODE = { continuation: 0x0, text: 0x1, binary: 0x2, close: 0x8, ping: 0x9, pong: 0xa };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function upgradeRequest(path) {
    const key = crypto.randomBytes(16).toString('base64');
    return `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`;
}

// A host page of the room, once its connection is open.
async function connectedHostPage(base, token) {
    const host = new HostPage(base, token);
    await withinLimit(host.opened, 'host page did not connect');
    return host;
}

// One frame as a client sends it: masked unless told otherwise, any opcode, reserved bits and length.
function frame(opcode, payload = Buffer.alloc(0), { fin = true, rsv = 0, mask = true, length } = {}) {
    const data = Buffer.from(payload);
    const announced = length === undefined ? BigInt(data.length) : BigInt(length);
    let head;
    if (announced < 126n) {
        head = Buffer.from([0, Number(announced)]);
    } else if (announced < 65536n) {
        head = Buffer.alloc(4);
        head[1] = 126;
        head.writeUInt16BE(Number(announced), 2);
    } else {
        head = Buffer.alloc(10);
        head[1] = 127;
        head.writeBigUInt64BE(announced, 2);
    }
    head[0] = (fin ? 0x80 : 0) | (rsv << 4) | opcode;
    if (!mask) return Buffer.concat([head, data]);
    head[1] |= 0x80;
    const key = crypto.randomBytes(4);
    const masked = Buffer.from(data.map((byte, i) => byte ^ key[i % 4]));
    return Buffer.concat([head, key, masked]);
}

function closePayload(code, reason = '') {
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code, 0);
    return Buffer.concat([payload, Buffer.from(reason)]);
}

// A WebSocket client on a bare socket. It keeps the answer to its upgrade request, every frame the hub
// sends, when the hub closed TCP (its end of the stream, or a failure of the socket) and the socket's
// errors; it answers nothing by itself, and keeps its own side of TCP open until the test ends or
// destroys the socket.
class RawPeer {
    constructor(port, path, { withRequest = Buffer.alloc(0) } = {}) {
        this.frames = [];
        this.waiters = [];
        this.buffer = Buffer.alloc(0);
        this.head = null;
        this.tcpClosedAt = null;
        this.errors = [];
        this.socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true });
        this.socket.on('error', (error) => this.errors.push(error.code));
        this.socket.on('connect', () => this.socket.write(Buffer.concat([Buffer.from(upgradeRequest(path)), withRequest])));
        this.socket.on('data', (data) => this.take(data));
        this.tcpClosed = new Promise((resolve) => {
            const ended = () => {
                if (this.tcpClosedAt === null) this.tcpClosedAt = Date.now();
                resolve(this.tcpClosedAt);
                this.wake();
            };
            this.socket.on('end', ended);
            this.socket.on('close', ended);
        });
        this.answered = this.until(() => this.head !== null, 'no answer to the upgrade request');
    }

    take(data) {
        this.buffer = Buffer.concat([this.buffer, data]);
        if (this.head === null) {
            const end = this.buffer.indexOf('\r\n\r\n');
            if (end < 0) return;
            this.head = this.buffer.subarray(0, end + 4).toString('latin1');
            this.buffer = this.buffer.subarray(end + 4);
        }
        for (;;) {
            if (this.buffer.length < 2) break;
            let length = this.buffer[1] & 0x7f;
            let at = 2;
            if (length === 126) {
                if (this.buffer.length < 4) break;
                length = this.buffer.readUInt16BE(2);
                at = 4;
            } else if (length === 127) {
                if (this.buffer.length < 10) break;
                length = Number(this.buffer.readBigUInt64BE(2));
                at = 10;
            }
            if (this.buffer.length < at + length) break;
            this.frames.push({ opcode: this.buffer[0] & 0x0f, payload: this.buffer.subarray(at, at + length), at: Date.now() });
            this.buffer = this.buffer.subarray(at + length);
        }
        this.wake();
    }

    wake() {
        this.waiters = this.waiters.filter((waiter) => !waiter());
    }

    // Resolves once the test holds; rejects after the limit.
    until(test, what, limit = 10000) {
        return new Promise((resolve, reject) => {
            if (test()) return resolve();
            const timer = setTimeout(() => reject(new Error(what)), limit);
            this.waiters.push(() => test() && (clearTimeout(timer), resolve(), true));
        });
    }

    status() {
        return Number(this.head.split(' ')[1]);
    }

    async closeFrame(limit = 10000) {
        await this.until(() => this.frames.some((f) => f.opcode === OPCODE.close) || this.tcpClosedAt !== null,
            'neither a close frame nor the end of TCP', limit);
        const close = this.frames.find((f) => f.opcode === OPCODE.close);
        if (!close) return null;
        return { code: close.payload.length >= 2 ? close.payload.readUInt16BE(0) : null,
            reason: close.payload.subarray(2).toString(), at: close.at };
    }

    send(bytes) {
        this.socket.write(bytes);
    }
}

// A raw player that has joined: the host page saw it, with its id.
async function rawJoin(host, port, options) {
    const { peer } = await whileHostRegisters(async () => {
        const attempt = new RawPeer(port, '/net', options);
        await attempt.answered;
        return { peer: attempt, status: attempt.status() };
    });
    if (peer.status() !== 101) throw new Error(`player refused: ${peer.head}`);
    const joined = await host.event(KIND.joined, undefined);
    host.messages = host.messages.filter((m) => !(m.data[0] === KIND.joined && m.data.readUInt32BE(1) === joined.id));
    return { peer, id: joined.id };
}

// Milliseconds from `since` until the host page is told that the player left.
async function leftAfter(host, id, since, limit = 30000) {
    await host.next((m) => m.binary && m.data[0] === KIND.left && m.data.readUInt32BE(1) === id, 0, limit);
    return Date.now() - since;
}

const closeClient = (id, code) => {
    const command = Buffer.alloc(7);
    command[0] = COMMAND.closeClient;
    command.writeUInt32BE(id, 1);
    command.writeUInt16BE(code, 5);
    return command;
};

// Every answer of the handshake, as bytes on the socket: its status line and the names of its fields.
async function answers(base, token, port) {
    const answerOf = async (path) => {
        const peer = new RawPeer(port, path);
        await peer.answered;
        peer.socket.destroy();
        const lines = peer.head.split('\r\n').filter((line) => line.length > 0);
        return { status: lines[0], fields: lines.slice(1).map((line) => line.split(':')[0].toLowerCase()).sort() };
    };
    const seen = { no_host: await answerOf('/net'), wrong_token: await answerOf(`/hub?token=${'0'.repeat(32)}`),
        other_path: await answerOf('/nope') };
    const raw = new RawPeer(port, `/hub?token=${token}`);
    await raw.answered;
    const lines = raw.head.split('\r\n').filter((line) => line.length > 0);
    seen.host = { status: lines[0], fields: lines.slice(1).map((line) => line.split(':')[0].toLowerCase()).sort() };
    seen.second_host = await answerOf(`/hub?token=${token}`);
    raw.socket.destroy();
    return seen;
}

// Close instructions to players that do not close TCP: one answers the close frame and keeps the socket
// open, one never answers; one more sends two texts between the close frame and its answer.
async function closeLimits(base, token, port) {
    const host = await connectedHostPage(base, token);
    const answering = await rawJoin(host, port);
    const silent = await rawJoin(host, port);
    const talking = await rawJoin(host, port);
    const seen = {};

    let since = Date.now();
    host.ws.send(closeClient(answering.id, 4000));
    const answered = await answering.peer.closeFrame();
    answering.peer.send(frame(OPCODE.close, closePayload(answered.code)));
    seen.answering = { close: answered.code, left_after_ms: await leftAfter(host, answering.id, since),
        tcp_closed_after_ms: (await answering.peer.tcpClosed) - since };

    since = Date.now();
    host.ws.send(closeClient(silent.id, 4001));
    seen.silent = { close: (await silent.peer.closeFrame()).code, left_after_ms: await leftAfter(host, silent.id, since),
        tcp_closed_after_ms: (await silent.peer.tcpClosed) - since };

    // While the hub waits for the answer, a ping of the player and a message of the host page for it get
    // nothing out of the hub.
    host.ws.send(closeClient(talking.id, 4002));
    const close = await talking.peer.closeFrame();
    talking.peer.send(frame(OPCODE.text, 'still here'));
    talking.peer.send(frame(OPCODE.ping, 'late'));
    host.command(COMMAND.sendText, talking.id, 'dropped');
    talking.peer.send(frame(OPCODE.binary, [1, 2]));
    await sleep(200);
    talking.peer.send(frame(OPCODE.close, closePayload(close.code)));
    await leftAfter(host, talking.id, Date.now());
    await talking.peer.tcpClosed;
    const closeAt = talking.peer.frames.findIndex((f) => f.opcode === OPCODE.close);
    seen.sent_after_close = talking.peer.frames.slice(closeAt + 1)
        .map((f) => ({ opcode: f.opcode, payload: f.payload.toString() }));
    seen.relayed_while_closing = host.messages
        .filter((m) => m.data[0] !== KIND.joined && m.data.readUInt32BE(1) === talking.id)
        .map((m) => ({ kind: m.data[0], body: m.data.subarray(5).toString('hex') }));
    for (const { peer } of [answering, silent, talking]) peer.socket.destroy();
    host.ws.close();
    return seen;
}

// Read errors, each from a player that keeps TCP open afterwards: the time until the host page is told
// that it left, until the hub closed TCP, and the status codes of the close frames the hub sent.
async function readErrors(base, token, port) {
    const host = await connectedHostPage(base, token);
    const cases = {
        unmasked: frame(OPCODE.text, 'hi', { mask: false }),
        reserved_bits: frame(OPCODE.text, 'hi', { rsv: 2 }),
        reserved_opcode: frame(0x3, 'hi'),
        invalid_utf8: frame(OPCODE.text, [0x61, 0xff]),
        peer_closed: frame(OPCODE.close, closePayload(1000)),
        peer_closed_4000: frame(OPCODE.close, closePayload(4000)),
        peer_closed_1001: frame(OPCODE.close, closePayload(1001, 'going')),
    };
    const seen = {};
    for (const [name, bytes] of Object.entries(cases)) {
        const { peer, id } = await rawJoin(host, port);
        const since = Date.now();
        peer.send(bytes);
        seen[name] = { left_after_ms: await leftAfter(host, id, since), tcp_closed_after_ms: (await peer.tcpClosed) - since };
        seen[name].close_codes = peer.frames.filter((f) => f.opcode === OPCODE.close)
            .map((f) => (f.payload.length >= 2 ? f.payload.readUInt16BE(0) : null));
        peer.socket.destroy();
    }
    host.ws.close();
    return seen;
}

// Frame headers that announce more than the hub takes, with no payload behind them, of data, control and
// reserved opcodes; and a fragmented message whose second fragment would take it past the limit.
async function frameLimits(base, token, port) {
    const host = await connectedHostPage(base, token);
    const cases = {
        just_over: frame(OPCODE.binary, [], { length: 65537 }),
        ping: frame(OPCODE.ping, [], { length: 65537 }),
        close: frame(OPCODE.close, [], { length: 65537 }),
        pong_unfinished: frame(OPCODE.pong, [], { length: 65537, fin: false }),
        reserved_opcode: frame(0x3, [], { length: 65537 }),
        reserved_control_opcode: frame(0xb, [], { length: 0x100000000n }),
        top_bit_set: frame(OPCODE.binary, [], { length: 0x8000000000000000n }),
        largest: frame(OPCODE.binary, [], { length: 0xffffffffffffffffn }),
        four_gib: frame(OPCODE.binary, [], { length: 0x100000000n }),
        second_fragment: Buffer.concat([frame(OPCODE.binary, Buffer.alloc(60000), { fin: false }),
            frame(OPCODE.continuation, [], { length: 6000 })]),
    };
    const seen = {};
    for (const [name, bytes] of Object.entries(cases)) {
        const { peer, id } = await rawJoin(host, port);
        const since = Date.now();
        peer.send(bytes);
        const close = await peer.closeFrame();
        seen[name] = { close: close && close.code, reason: close && close.reason,
            close_after_ms: close && close.at - since, left_after_ms: await leftAfter(host, id, since) };
        peer.socket.destroy();
    }
    host.ws.close();
    return seen;
}

// A player that announces a frame of 1 MiB, sends its first bytes and goes on sending the rest until the
// close frame comes; then it answers the close and ends its side. The hub drains what still arrives, so
// the player reads the close frame and the end of the stream, and its socket sees no reset.
async function oversizedWhileSending(base, token, port) {
    const host = await connectedHostPage(base, token);
    const { peer, id } = await rawJoin(host, port);
    const announced = 1024 * 1024;
    const chunk = Buffer.alloc(16 * 1024, 7);
    const since = Date.now();
    let closeFrameAt = null;
    let ended = false;
    peer.socket.on('end', () => { ended = true; });
    peer.until(() => peer.frames.some((f) => f.opcode === OPCODE.close), 'no close frame')
        .then(() => { closeFrameAt = Date.now(); }, () => {});
    const first = frame(OPCODE.binary, [], { length: announced });
    peer.send(Buffer.concat([first, chunk]));
    let sent = chunk.length;
    // The rest of the frame's bytes (unmasked, as the hub only counts them), until the close frame.
    while (closeFrameAt === null && peer.tcpClosedAt === null && peer.errors.length === 0 && sent < announced) {
        if (!peer.socket.write(chunk)) {
            await Promise.race([new Promise((resolve) => peer.socket.once('drain', resolve)), sleep(10)]);
        } else {
            await sleep(1);
        }
        sent += chunk.length;
    }
    const close = await peer.closeFrame();
    peer.send(frame(OPCODE.close, closePayload(1009)));
    peer.socket.end();
    const left = await leftAfter(host, id, since);
    await withinLimit(new Promise((resolve) => (peer.socket.closed ? resolve() : peer.socket.on('close', resolve))),
        'the socket did not close');
    host.ws.close();
    return { close: close && close.code, reason: close && close.reason, sent_after_header: sent,
        ended, errors: peer.errors, left_after_ms: left };
}

// A host page that breaks the framing and keeps TCP open: its players are told at once, and the page can
// come back with the token.
async function hostViolation(base, token, port) {
    const raw = new RawPeer(port, `/hub?token=${token}`);
    await raw.answered;
    const { player } = await join({
        event: async (kind) => {
            await raw.until(() => raw.frames.some((f) => f.opcode === OPCODE.binary && f.payload[0] === kind), 'no join');
            const f = raw.frames.find((f) => f.opcode === OPCODE.binary && f.payload[0] === kind);
            return { id: f.payload.readUInt32BE(1), body: f.payload.subarray(5) };
        },
        messages: [],
    }, base);
    const since = Date.now();
    raw.send(frame(OPCODE.text, 'hi', { mask: false }));
    const closed = await withinLimit(player.closed, 'the player was not told');
    const seen = { player: closed, player_told_after_ms: Date.now() - since,
        tcp_closed_after_ms: (await raw.tcpClosed) - since };
    const again = new HostPage(base, token);
    seen.host_again = await withinLimit(again.opened, 'the host page could not come back');
    raw.socket.destroy();
    again.ws.close();
    return seen;
}

// A host page and a player that answers nothing and keeps TCP open, until hosting stops; `ready` is
// created once both are connected. The hub's end of TCP must come within its close limit.
async function stopWithRawPlayer(base, token, port, ready) {
    const host = await connectedHostPage(base, token);
    const { peer } = await rawJoin(host, port);
    fs.writeFileSync(ready, '');
    const close = await peer.closeFrame(20000);
    const seen = { close: close && close.code, tcp_closed: (await withinLimit(peer.tcpClosed, 'TCP stayed open')) > 0 };
    peer.socket.destroy();
    return seen;
}

// The host page leaves while its player answers nothing and keeps TCP open, and comes back with the same
// token while that player is still closing: the new page is admitted at once and serves a new player,
// whose id is not the closing player's.
async function hostReturns(base, token, port) {
    const first = await connectedHostPage(base, token);
    const { peer: old, id: oldId } = await rawJoin(first, port);
    first.ws.close(1000);
    await withinLimit(first.closed, 'the host page did not close');
    const told = await old.closeFrame();
    const since = Date.now();
    const again = new HostPage(base, token);
    const seen = { old_player: told && { code: told.code, reason: told.reason },
        host_again: await withinLimit(again.opened, 'the host page did not come back'), back_after_ms: Date.now() - since };
    const { player, id } = await join(again, base);
    player.ws.send('hi');
    const text = await again.event(KIND.text, id);
    Object.assign(seen, { ids_differ: id !== oldId, text: text.body.toString(),
        old_still_open: old.tcpClosedAt === null });
    await withinLimit(old.tcpClosed, 'the closing player kept its connection');
    seen.old_tcp_closed_after_ms = old.tcpClosedAt - told.at;
    await sleep(200);
    // The new page may hear that the closing player left, and nothing else of it.
    seen.events_about_old = again.messages.filter((m) => m.binary && m.data.readUInt32BE(1) === oldId).map((m) => m.data[0]);
    old.socket.destroy();
    player.ws.close();
    again.ws.close();
    return seen;
}

// A frame sent in the same segment as the upgrade request.
async function earlyFrame(base, token, port) {
    const host = await connectedHostPage(base, token);
    const { peer, id } = await rawJoin(host, port, { withRequest: frame(OPCODE.text, 'early') });
    const text = await host.event(KIND.text, id);
    peer.socket.destroy();
    host.ws.close();
    return { text: text.body.toString() };
}

// A player's messages in fragments with pings between the fragments: the host page gets each message
// joined, and each ping is answered with a pong that carries its payload; of pings that arrive together,
// the latest is answered at least.
async function fragments(base, token, port) {
    const host = await connectedHostPage(base, token);
    const { peer, id } = await rawJoin(host, port);
    const pongs = () => peer.frames.filter((f) => f.opcode === OPCODE.pong).map((f) => f.payload.toString());
    const euro = Buffer.from('\u20ac');
    peer.send(Buffer.concat([
        frame(OPCODE.text, Buffer.concat([Buffer.from('h'), euro.subarray(0, 2)]), { fin: false }),
        frame(OPCODE.ping, 'first'),
        frame(OPCODE.continuation, Buffer.concat([euro.subarray(2), Buffer.from('!')])),
    ]));
    const text = await host.event(KIND.text, id);
    await peer.until(() => pongs().includes('first'), 'no pong for the first ping');
    peer.send(Buffer.concat([
        frame(OPCODE.binary, [1], { fin: false }),
        frame(OPCODE.continuation, [], { fin: false }),
        frame(OPCODE.ping, 'second'),
        frame(OPCODE.continuation, [2, 3]),
    ]));
    const binary = await host.event(KIND.binary, id);
    await peer.until(() => pongs().includes('second'), 'no pong for the second ping');
    peer.send(Buffer.concat([frame(OPCODE.ping, 'third'), frame(OPCODE.ping, 'fourth')]));
    await peer.until(() => pongs().includes('fourth'), 'no pong for the latest of two pings');
    peer.socket.destroy();
    host.ws.close();
    return { text: text.body.toString(), binary: binary.body.toString('hex'), pongs: pongs() };
}

// A player that never reads while the host page sends it far more than the kernel holds: the player is
// dropped once its queue is over its bound, long before the send limit.
async function stuckPlayer(base, token, port, pid) {
    const host = await connectedHostPage(base, token);
    const { peer, id } = await rawJoin(host, port);
    peer.socket.pause();
    const rssBefore = rssKib(pid);
    const since = Date.now();
    const command = Buffer.alloc(5 + 60000, 7);
    command[0] = COMMAND.sendBinary;
    command.writeUInt32BE(id, 1);
    for (let i = 0; i < 400; ++i) host.ws.send(command);
    const seen = { left_after_ms: await leftAfter(host, id, since), rss_growth_kib: rssKib(pid) - rssBefore };
    peer.socket.destroy();
    host.ws.close();
    return seen;
}

// A player that reads nothing but keeps talking while the host page sends it 1 MB, far below its queue's
// bound but more than the kernel's buffers hold (the test makes them small): the send limit ends it.
async function sendLimit(base, token, port) {
    const host = await connectedHostPage(base, token);
    const { peer, id } = await rawJoin(host, port);
    peer.socket.pause();
    const alive = setInterval(() => peer.send(frame(OPCODE.text, 'alive')), 1000);
    const since = Date.now();
    const command = Buffer.alloc(5 + 50000, 7);
    command[0] = COMMAND.sendBinary;
    command.writeUInt32BE(id, 1);
    for (let i = 0; i < 20; ++i) host.ws.send(command);
    const seen = { left_after_ms: await leftAfter(host, id, since) };
    seen.texts_relayed = host.messages.filter((m) => m.binary && m.data[0] === KIND.text && m.data.readUInt32BE(1) === id).length;
    clearInterval(alive);
    peer.socket.destroy();
    host.ws.close();
    return seen;
}

// The host page sends one byte more than the largest message: it is refused with 1009 and its players
// are told that the host left.
async function hostOversized(base, token) {
    const host = await connectedHostPage(base, token);
    const { player } = await join(host, base);
    host.ws.send(Buffer.alloc(65537, 7));
    return { host: await withinLimit(host.closed, 'the host page was not refused'),
        player: await withinLimit(player.closed, 'the player was not told') };
}

// Many connections from this address that never finish their upgrade request (half of them send
// nothing, half send part of one) while the host page waits for a player from elsewhere; `ready` is
// created once the flood is in place. The host page answers the player's first text with "welcome".
async function halfOpenFlood(base, token, port, ready) {
    const host = await connectedHostPage(base, token);
    const flood = [];
    let connected = 0;
    const ended = new Set();
    // More than the hub's descriptors allow, fewer than its listen backlog holds: every connection reaches
    // the hub at once, none waits for the kernel to retry its handshake later.
    for (let i = 0; i < 120; ++i) {
        const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true });
        socket.on('error', () => {});
        socket.on('connect', () => {
            ++connected;
            if (i % 2 === 1) socket.write('GET /net HTTP/1.1\r\nHost: 127.0.0.1\r\n');
        });
        for (const event of ['end', 'close']) socket.on(event, () => ended.add(socket));
        flood.push(socket);
    }
    // The flood is in place once every connection is open or ended, or after 5 s.
    for (const deadline = Date.now() + 5000; flood.some((socket) => socket.connecting) && Date.now() < deadline;) {
        await sleep(50);
    }
    const seen = { flood_connected: connected };
    fs.writeFileSync(ready, '');
    const joined = await withinLimit(host.event(KIND.joined, undefined), 'nobody joined');
    const text = await host.event(KIND.text, joined.id);
    host.command(COMMAND.sendText, joined.id, 'welcome');
    await host.event(KIND.left, joined.id);
    // The hub takes the backlog's connections as descriptors allow and ends those over the bound at once;
    // the few it holds end only at the 10 s handshake limit, so 8 s tells the two apart on a busy machine.
    for (const deadline = Date.now() + 8000; ended.size < connected - 8 && Date.now() < deadline;) await sleep(50);
    Object.assign(seen, { address: joined.body.toString(), text: text.body.toString(), flood_ended_by_hub: ended.size });
    for (const socket of flood) socket.destroy();
    host.ws.close();
    return seen;
}

// Silent connections to the hub at `address` from every address of this machine, as many from each as
// the hub lets one address hold in its handshake; `folder`/ready is created once they are in place. When
// `folder`/joined appears (a player from elsewhere has joined), it tells how many the hub still held.
async function spreadFlood(address, port, folder) {
    const sources = Object.values(os.networkInterfaces()).flat()
        .filter((entry) => entry.family === 'IPv4' && !entry.internal).map((entry) => entry.address);
    const flood = [];
    let connected = 0;
    const ended = new Set();
    // Round by round over the addresses, so that the oldest connections are spread over all of them.
    for (let round = 0; round < 8; ++round) {
        for (const source of sources) {
            const socket = net.connect({ port, host: address, localAddress: source });
            socket.on('error', () => {});
            socket.on('connect', () => ++connected);
            for (const event of ['end', 'close']) socket.on(event, () => ended.add(socket));
            flood.push(socket);
        }
    }
    for (const deadline = Date.now() + 5000; flood.some((socket) => socket.connecting) && Date.now() < deadline;) {
        await sleep(50);
    }
    fs.writeFileSync(path.join(folder, 'ready'), '');
    const joined = path.join(folder, 'joined');
    for (const deadline = Date.now() + 30000; !fs.existsSync(joined) && Date.now() < deadline;) await sleep(50);
    // The hub's ends that came before the player joined are taken in before they are counted.
    await sleep(200);
    const seen = { sources: sources.length, flood_connected: connected, held_when_player_joined: connected - ended.size };
    for (const socket of flood) socket.destroy();
    return seen;
}

function rssKib(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// A raw host page that takes its bytes slowly (`rate` bytes a second) and answers each text of a player
// with the same text, parsing the client events out of what it has read so far.
class SlowHostPage extends RawPeer {
    constructor(port, token, rate) {
        super(port, `/hub?token=${token}`);
        this.socket.pause();
        this.answeredTexts = 0;
        this.socket.removeAllListeners('data');
        this.pump = setInterval(() => {
            const size = Math.min(Math.floor(rate / 100), this.socket.readableLength);
            const chunk = size > 0 ? this.socket.read(size) : this.socket.read(0);
            if (chunk) this.take(chunk);
        }, 10);
    }

    stop() {
        clearInterval(this.pump);
    }
}

// One player floods 64 KiB messages while the host page reads slowly; an honest player keeps sending a
// short text and waits for the host page's answer. Reports the hub's memory before and after and the
// honest player's round trips.
async function flood(base, token, port, pid) {
    const host = new SlowHostPage(port, token, 4 * 1024 * 1024);
    await host.answered;
    const events = () => host.frames.filter((f) => f.opcode === OPCODE.binary);
    const joinRaw = async () => {
        const count = events().filter((f) => f.payload[0] === KIND.joined).length;
        const peer = new RawPeer(port, '/net');
        await peer.answered;
        await host.until(() => events().filter((f) => f.payload[0] === KIND.joined).length > count, 'no join');
        return { peer, id: events().filter((f) => f.payload[0] === KIND.joined)[count].payload.readUInt32BE(1) };
    };
    const flooder = await joinRaw();
    const honest = await joinRaw();
    // The host page answers the honest player's texts.
    let answered = 0;
    const answer = setInterval(() => {
        const texts = events().filter((f) => f.payload[0] === KIND.text && f.payload.readUInt32BE(1) === honest.id);
        for (; answered < texts.length; ++answered) {
            const command = Buffer.concat([Buffer.from([COMMAND.sendText, 0, 0, 0, 0]), texts[answered].payload.subarray(5)]);
            command.writeUInt32BE(honest.id, 1);
            host.send(frame(OPCODE.binary, command));
        }
        host.frames = host.frames.filter((f) => !(f.opcode === OPCODE.binary && f.payload[0] === KIND.binary));
    }, 5);
    const rssBefore = rssKib(pid);
    let flooding = true;
    const message = frame(OPCODE.binary, Buffer.alloc(65536, 7));
    const pour = async () => {
        while (flooding && flooder.peer.tcpClosedAt === null) {
            if (!flooder.peer.socket.write(message)) {
                await Promise.race([new Promise((resolve) => flooder.peer.socket.once('drain', resolve)), sleep(100)]);
            }
        }
    };
    const poured = pour();
    const roundTrips = [];
    let rssPeak = rssBefore;
    const until = Date.now() + 8000;
    for (let n = 0; Date.now() < until; ++n) {
        const sent = Date.now();
        honest.peer.send(frame(OPCODE.text, `ping ${n}`));
        await honest.peer.until(() => honest.peer.frames.some((f) => f.payload.toString() === `ping ${n}`),
            'the honest player was not answered', 20000);
        roundTrips.push(Date.now() - sent);
        rssPeak = Math.max(rssPeak, rssKib(pid));
        await sleep(50);
    }
    flooding = false;
    await poured;
    clearInterval(answer);
    host.stop();
    roundTrips.sort((a, b) => a - b);
    const seen = { rss_before_kib: rssBefore, rss_growth_kib: rssPeak - rssBefore, round_trips: roundTrips.length,
        round_trip_p50_ms: roundTrips[Math.floor(roundTrips.length / 2)],
        round_trip_p99_ms: roundTrips[Math.min(roundTrips.length - 1, Math.floor(roundTrips.length * 0.99))],
        round_trip_max_ms: roundTrips[roundTrips.length - 1] };
    for (const peer of [flooder.peer, honest.peer, host]) peer.socket.destroy();
    return seen;
}

async function main() {
    const [scenario, address, port, token, extra] = process.argv.slice(2);
    const base = `ws://${address}:${port}`;
    const scenarios = {
        answers: () => answers(base, token, Number(port)),
        'close-limits': () => closeLimits(base, token, Number(port)),
        'read-errors': () => readErrors(base, token, Number(port)),
        'frame-limits': () => frameLimits(base, token, Number(port)),
        'oversized-while-sending': () => oversizedWhileSending(base, token, Number(port)),
        'host-violation': () => hostViolation(base, token, Number(port)),
        'early-frame': () => earlyFrame(base, token, Number(port)),
        fragments: () => fragments(base, token, Number(port)),
        flood: () => flood(base, token, Number(port), Number(extra)),
        'stuck-player': () => stuckPlayer(base, token, Number(port), Number(extra)),
        'host-oversized': () => hostOversized(base, token),
        'stop-with-raw-player': () => stopWithRawPlayer(base, token, Number(port), extra),
        'host-returns': () => hostReturns(base, token, Number(port)),
        'send-limit': () => sendLimit(base, token, Number(port)),
        'half-open-flood': () => halfOpenFlood(base, token, Number(port), extra),
        'spread-flood': () => spreadFlood(address, Number(port), extra),
    };
    await report(scenarios[scenario]);
}

main();
