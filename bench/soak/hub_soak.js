// The hub soak's WebSocket sides, on Node's `ws`: the host page, the remote players, the stalled
// handshakes, and the final check over what each of them wrote. hub_soak.sh starts them in its network
// namespaces; every role has a deadline derived from its arguments, so every run ends by itself.
//
// Every message carries a sequence number of its direction and connection, so that a loss or a reordering
// on a live connection shows as a gap at the receiver:
//   player -> host   text "d <seq> <pad>" | "p <seq> <sent ms>" | "F <seq>",  binary "d" <u32 seq> <pad>
//   host -> player   text "I <seq> <id>" | "d <seq> <pad>" | "P <seq> <sent ms>" | "F <seq>",
//                    binary "d" <u32 seq> <pad>;
//   multicast        text "m <id>:<seq>,<id>:<seq>... <pad>",  binary "m" <u8 n> n x (<u32 id> <u32 seq>) <pad>
// where a multicast takes the next sequence number of every player it names.
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');
const { performance } = require('perf_hooks');
const WebSocket = require('ws');

const KIND = { joined: 1, text: 2, binary: 3, left: 4 };
const COMMAND = { sendText: 2, sendBinary: 3, multicast: 5 };
const TICK_MS = 50;
// Above this much unsent data the host page skips a tick, so that the hub's unbounded queue towards a
// player is never what the run measures.
const HOST_BACKLOG_BYTES = 1 << 20;
const MAX_ERRORS_KEPT = 50;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
const randInt = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
const now = () => Date.now();

function writeJson(file, value) {
    fs.writeFileSync(file + '.part', JSON.stringify(value, null, 1));
    fs.renameSync(file + '.part', file);
}

function padding() {
    return 'x'.repeat(randInt(8, 1500));
}

class Errors {
    constructor() {
        this.count = 0;
        this.kept = [];
    }

    add(what) {
        ++this.count;
        if (this.kept.length < MAX_ERRORS_KEPT) this.kept.push(what);
    }
}

// A Poisson-free pacer: how many messages are due this tick for a rate per second, carrying fractions.
class Pacer {
    constructor(perSecond) {
        this.perTick = (perSecond * TICK_MS) / 1000;
        this.carry = Math.random();
    }

    due() {
        this.carry += this.perTick;
        const whole = Math.floor(this.carry);
        this.carry -= whole;
        return whole;
    }
}

// ---------------------------------------------------------------------------------------------- host page

async function hostPage(opts) {
    const errors = new Errors();
    const clients = new Map(); // id -> { live, nextIn, nextOut, lefts, finIn, joinedAt }
    const counts = { joined: 0, left: 0, in_msgs: 0, out_direct: 0, out_multicast_frames: 0, out_multicast_deliveries: 0,
        skipped_ticks: 0, pongs: 0 };
    const endAt = opts.t0 + opts.duration * 1000;
    const ws = new WebSocket(`${opts.base}/hub?token=${opts.token}`);
    let closed = null;
    const closedPromise = new Promise((resolve) => {
        ws.on('close', (code, reason) => {
            closed = { code, reason: reason.toString(), at_ms: now() - opts.t0 };
            resolve();
        });
        ws.on('unexpected-response', (req, res) => {
            closed = { status: res.statusCode };
            req.destroy();
            resolve();
        });
    });
    ws.on('error', (e) => errors.add(`host page socket: ${e.message}`));
    let sending = false;

    const command = (kind, id, payload) => {
        const head = Buffer.alloc(5);
        head[0] = kind;
        head.writeUInt32BE(id, 1);
        ws.send(Buffer.concat([head, payload]));
    };
    const sendText = (id, c, text) => {
        command(COMMAND.sendText, id, Buffer.from(text));
        ++counts.out_direct;
    };

    ws.on('message', (data, isBinary) => {
        if (!isBinary || data.length < 5) {
            errors.add('host page: a message that is not a client event');
            return;
        }
        const kind = data[0];
        const id = data.readUInt32BE(1);
        const body = data.subarray(5);
        const c = clients.get(id);
        if (kind === KIND.joined) {
            if (c) {
                errors.add(`client_joined twice for ${id}`);
                return;
            }
            ++counts.joined;
            const fresh = { live: true, nextIn: 0, nextOut: 0, lefts: 0, finIn: false, joinedAt: now() - opts.t0,
                address: body.toString() };
            clients.set(id, fresh);
            sendText(id, fresh, `I ${fresh.nextOut++} ${id}`);
            return;
        }
        if (!c) {
            errors.add(`event ${kind} for ${id} without client_joined`);
            return;
        }
        if (kind === KIND.left) {
            ++counts.left;
            ++c.lefts;
            if (c.lefts > 1) errors.add(`client_left twice for ${id}`);
            c.live = false;
            c.leftAt = now() - opts.t0;
            return;
        }
        if (!c.live) {
            errors.add(`message from ${id} after its client_left`);
            return;
        }
        ++counts.in_msgs;
        let type;
        let seq;
        let rest = '';
        if (kind === KIND.binary) {
            type = String.fromCharCode(body[0]);
            seq = body.readUInt32BE(1);
        } else if (kind === KIND.text) {
            const text = body.toString();
            const first = text.indexOf(' ');
            const second = text.indexOf(' ', first + 1);
            type = text.slice(0, first);
            seq = Number(text.slice(first + 1, second < 0 ? undefined : second));
            rest = second < 0 ? '' : text.slice(second + 1);
        } else {
            errors.add(`unknown event kind ${kind}`);
            return;
        }
        if (seq !== c.nextIn) {
            errors.add(`from player ${id}: expected seq ${c.nextIn}, got ${seq}`);
        }
        c.nextIn = seq + 1;
        if (type === 'p') {
            ++counts.pongs;
            if (sending) sendText(id, c, `P ${c.nextOut++} ${rest}`);
        } else if (type === 'F') {
            c.finIn = true;
        }
    });

    if (!(await Promise.race([new Promise((r) => ws.on('open', () => r(true))), closedPromise.then(() => false),
        sleep(10000).then(() => false)]))) {
        return { role: 'host', failed: 'host page did not connect', closed };
    }
    fs.writeFileSync(path.join(opts.out, 'host.connected'), '');

    const direct = new Pacer(opts.rate);
    const multicast = new Pacer(opts.mcast);
    sending = true;
    while (now() < endAt && !closed) {
        const live = [...clients.entries()].filter(([, c]) => c.live);
        if (ws.bufferedAmount > HOST_BACKLOG_BYTES) {
            ++counts.skipped_ticks;
        } else {
            for (const [id, c] of live) {
                for (let n = direct.due(); n > 0; --n) {
                    if (Math.random() < 0.5) {
                        sendText(id, c, `d ${c.nextOut++} ${padding()}`);
                    } else {
                        const head = Buffer.alloc(5);
                        head[0] = 0x64;
                        head.writeUInt32BE(c.nextOut++, 1);
                        command(COMMAND.sendBinary, id, Buffer.concat([head, Buffer.from(padding())]));
                        ++counts.out_direct;
                    }
                }
            }
            for (let n = multicast.due(); n > 0 && live.length > 0; --n) {
                const chosen = live.filter(() => Math.random() < 0.6);
                if (chosen.length === 0) chosen.push(live[randInt(0, live.length - 1)]);
                const binary = Math.random() < 0.5;
                let payload;
                if (binary) {
                    const head = Buffer.alloc(2 + 8 * chosen.length);
                    head[0] = 0x6d;
                    head[1] = chosen.length;
                    chosen.forEach(([id, c], i) => {
                        head.writeUInt32BE(id, 2 + 8 * i);
                        head.writeUInt32BE(c.nextOut++, 6 + 8 * i);
                    });
                    payload = Buffer.concat([head, Buffer.from(padding())]);
                } else {
                    payload = Buffer.from(`m ${chosen.map(([id, c]) => `${id}:${c.nextOut++}`).join(',')} ${padding()}`);
                }
                const ids = Buffer.alloc(4 * chosen.length);
                chosen.forEach(([id], i) => ids.writeUInt32BE(id, 4 * i));
                ws.send(Buffer.concat([Buffer.from([COMMAND.multicast, binary ? COMMAND.sendBinary : COMMAND.sendText,
                    chosen.length]), ids, payload]));
                ++counts.out_multicast_frames;
                counts.out_multicast_deliveries += chosen.length;
            }
        }
        await sleep(TICK_MS);
    }
    sending = false;
    // The end of play: every player still here gets the last sequence number it should have seen.
    const liveAtEnd = [...clients.entries()].filter(([, c]) => c.live);
    for (const [id, c] of liveAtEnd) sendText(id, c, `F ${c.nextOut++}`);
    await sleep(3000);
    const fins = {};
    for (const [id, c] of clients) {
        if (c.live) fins[id] = c.finIn;
    }
    for (const [id, got] of Object.entries(fins)) {
        if (!got) errors.add(`player ${id} live at the end but its last message did not arrive`);
    }
    const summary = () => ({
        role: 'host', counts, errors, closed,
        live_at_end: liveAtEnd.map(([id]) => id),
        clients: Object.fromEntries([...clients].map(([id, c]) => [id, { lefts: c.lefts, live: c.live,
            joined_at_ms: c.joinedAt, left_at_ms: c.leftAt, received: c.nextIn, sent: c.nextOut, address: c.address }])),
    });
    writeJson(path.join(opts.out, 'host.pre.json'), summary());
    // Stays connected until hosting stops.
    await Promise.race([closedPromise, sleep(opts.stopWait * 1000)]);
    ws.terminate();
    return summary();
}

// -------------------------------------------------------------------------------------------- players

function percentile(sorted, p) {
    if (sorted.length === 0) return null;
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function latencyFigures(samples) {
    const sorted = samples.slice().sort((a, b) => a - b);
    const round = (v) => (v === null ? null : Math.round(v * 100) / 100);
    return { n: sorted.length, p50_ms: round(percentile(sorted, 50)), p99_ms: round(percentile(sorted, 99)),
        max_ms: round(sorted.length ? sorted[sorted.length - 1] : null) };
}

async function players(opts) {
    const errors = new Errors();
    const endAt = opts.t0 + opts.duration * 1000;
    const settleAt = endAt - 5000;
    const stopLimit = endAt + opts.stopWait * 1000;
    const counts = { opened: 0, refused_503: 0, refused_other: 0, closed_by_player: 0, terminated_by_player: 0,
        in_msgs: 0, in_multicast: 0, out_msgs: 0, pongs: 0 };
    const connections = []; // what each connection saw, for the check
    const rtts = []; // [sent at ms since t0, rtt ms]
    const live = new Set();

    function open() {
        return new Promise((resolve) => {
            const ws = new WebSocket(`${opts.base}/net`);
            const conn = { ws, id: null, nextIn: 0, nextOut: 0, finIn: false, selfClosed: false, close: null,
                openedAt: null, liveAtEnd: false };
            let settled = false;
            const done = (value) => {
                if (!settled) {
                    settled = true;
                    resolve(value);
                }
            };
            conn.closed = new Promise((resolveClosed) => {
                ws.on('close', (code, reason) => {
                    conn.close = { code, reason: reason.toString(), at_ms: now() - opts.t0 };
                    live.delete(conn);
                    resolveClosed();
                    done({ refused: 'closed before open' });
                });
            });
            ws.on('unexpected-response', (req, res) => {
                req.destroy();
                done({ refused: res.statusCode });
            });
            ws.on('error', (e) => done({ refused: e.message }));
            ws.on('open', () => {
                conn.openedAt = now() - opts.t0;
                done({ conn });
            });
            ws.on('message', (data, isBinary) => received(conn, data, isBinary));
        });
    }

    function received(conn, data, isBinary) {
        ++counts.in_msgs;
        let seq;
        let type;
        let rest = '';
        if (isBinary) {
            type = String.fromCharCode(data[0]);
            if (type === 'm') {
                ++counts.in_multicast;
                const n = data[1];
                for (let i = 0; i < n; ++i) {
                    if (data.readUInt32BE(2 + 8 * i) === conn.id) seq = data.readUInt32BE(6 + 8 * i);
                }
            } else {
                seq = data.readUInt32BE(1);
            }
        } else {
            const text = data.toString();
            const first = text.indexOf(' ');
            const second = text.indexOf(' ', first + 1);
            type = text.slice(0, first);
            const field = text.slice(first + 1, second < 0 ? undefined : second);
            rest = second < 0 ? '' : text.slice(second + 1);
            if (type === 'm') {
                ++counts.in_multicast;
                for (const pair of field.split(',')) {
                    const [id, s] = pair.split(':').map(Number);
                    if (id === conn.id) seq = s;
                }
            } else {
                seq = Number(field);
            }
        }
        if (conn.id === null && type !== 'I') {
            errors.add(`a player got "${type}" before its id`);
        }
        if (seq === undefined) {
            errors.add(`player ${conn.id}: a multicast that does not name it`);
            return;
        }
        if (seq !== conn.nextIn) {
            errors.add(`to player ${conn.id}: expected seq ${conn.nextIn}, got ${seq} (${type})`);
        }
        conn.nextIn = seq + 1;
        if (type === 'I') {
            conn.id = Number(rest);
        } else if (type === 'P') {
            ++counts.pongs;
            const sentAt = Number(rest);
            rtts.push([sentAt - (opts.t0 - opts.perfOrigin), performance.now() - sentAt]);
        } else if (type === 'F') {
            conn.finIn = true;
        }
    }

    function send(conn, what) {
        if (conn.ws.readyState !== WebSocket.OPEN) return;
        conn.ws.send(what, { binary: Buffer.isBuffer(what) });
        ++counts.out_msgs;
    }

    // One connection's traffic until `until` or until it closes.
    async function play(conn, until) {
        const pacer = new Pacer(opts.rate);
        const pings = new Pacer(opts.ping);
        while (now() < until && conn.ws.readyState === WebSocket.OPEN) {
            for (let n = pacer.due(); n > 0; --n) {
                if (Math.random() < 0.5) {
                    send(conn, `d ${conn.nextOut++} ${padding()}`);
                } else {
                    const head = Buffer.alloc(5);
                    head[0] = 0x64;
                    head.writeUInt32BE(conn.nextOut++, 1);
                    send(conn, Buffer.concat([head, Buffer.from(padding())]));
                }
            }
            for (let n = pings.due(); n > 0; --n) send(conn, `p ${conn.nextOut++} ${performance.now()}`);
            await sleep(TICK_MS);
        }
    }

    async function slot() {
        let conn = null;
        while (now() < endAt) {
            if (!conn) {
                const outcome = await open();
                if (!outcome.conn) {
                    if (outcome.refused === 503) ++counts.refused_503;
                    else {
                        ++counts.refused_other;
                        errors.add(`a player could not join: ${outcome.refused}`);
                    }
                    await sleep(randInt(100, 400));
                    continue;
                }
                conn = outcome.conn;
                ++counts.opened;
                connections.push(conn);
                live.add(conn);
            }
            // Before the settle time players come and go; after it they stay for the end of play.
            const leaveAt = now() < settleAt ? Math.min(now() + randInt(5000, 30000), settleAt) : endAt;
            await play(conn, leaveAt);
            if (conn.ws.readyState !== WebSocket.OPEN) {
                errors.add(`player ${conn.id} was closed during play: ${JSON.stringify(conn.close)}`);
                conn = null;
                continue;
            }
            if (now() >= endAt) break;
            if (now() >= settleAt && leaveAt === endAt) continue;
            conn.selfClosed = true;
            if (Math.random() < 0.7) {
                ++counts.closed_by_player;
                conn.ws.close(1000, 'bye');
            } else {
                ++counts.terminated_by_player;
                conn.ws.terminate();
            }
            await Promise.race([conn.closed, sleep(5000)]);
            conn = null;
            await sleep(randInt(200, 3000));
        }
        if (conn && conn.ws.readyState === WebSocket.OPEN) {
            conn.liveAtEnd = true;
            send(conn, `F ${conn.nextOut++}`);
        }
    }

    await Promise.all(Array.from({ length: opts.players }, (_, i) => sleep(i * 50).then(slot)));
    const atEnd = connections.filter((c) => c.liveAtEnd);
    await sleep(3000);
    for (const c of atEnd) {
        if (!c.finIn) errors.add(`player ${c.id}: the host's last message did not arrive`);
    }
    fs.writeFileSync(path.join(opts.out, 'players.ended'), '');
    // Waits for hosting to stop: the hub should close every player.
    while (live.size > 0 && now() < stopLimit) await sleep(100);
    for (const c of live) c.ws.terminate();

    const window = (from, to) => rtts.filter(([at]) => at >= from && at < to).map(([, rtt]) => rtt);
    const stallMs = opts.stallAt * 1000;
    return {
        role: 'players', counts, errors,
        live_at_end: atEnd.length,
        latency: {
            before_stalls: latencyFigures(window(Math.max(0, stallMs - 20000), stallMs)),
            during_stalls: latencyFigures(window(stallMs, stallMs + 12000)),
            all: latencyFigures(rtts.map(([, rtt]) => rtt)),
        },
        connections: connections.map((c) => ({ id: c.id, opened_at_ms: c.openedAt, self_closed: c.selfClosed,
            live_at_end: c.liveAtEnd, close: c.close, received: c.nextIn, sent: c.nextOut })),
    };
}

// ------------------------------------------------------------------------------------ stalled handshakes

// Connections that never finish their upgrade request: half send nothing, half send part of one.
async function stall(opts) {
    const sockets = [];
    const started = now();
    const limitAt = started + opts.limit * 1000;
    const half = 'GET /net HTTP/1.1\r\nHost: soak\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n';
    for (let i = 0; i < opts.count; ++i) {
        const record = { connectedAt: null, endedAt: null, error: null, partial: i % 2 === 1 };
        const socket = net.connect({ port: opts.port, host: opts.address, localAddress: opts.from });
        socket.on('connect', () => {
            record.connectedAt = now();
            if (record.partial) socket.write(half);
        });
        socket.on('data', () => {
            record.answered = true;
        });
        socket.on('error', (e) => {
            record.error = e.code || e.message;
        });
        socket.on('close', () => {
            record.endedAt = now();
        });
        sockets.push({ socket, record });
        if (i % 50 === 49) await sleep(20);
    }
    const opened = now() - started;
    while (now() < limitAt && sockets.some(({ record }) => record.endedAt === null)) await sleep(50);
    const still = sockets.filter(({ record }) => record.endedAt === null);
    for (const { socket } of still) socket.destroy();
    const records = sockets.map(({ record }) => record);
    const drops = records.filter((r) => r.connectedAt !== null && r.endedAt !== null && !r.error)
        .map((r) => r.endedAt - r.connectedAt).sort((a, b) => a - b);
    return {
        role: 'stall', count: opts.count, opened_in_ms: opened,
        connected: records.filter((r) => r.connectedAt !== null).length,
        errors: Object.entries(records.filter((r) => r.error).reduce((m, r) => ({ ...m, [r.error]: (m[r.error] || 0) + 1 }), {})),
        answered: records.filter((r) => r.answered).length,
        not_dropped_within_limit: still.length,
        dropped: drops.length,
        drop_ms_all: drops,
        drop_ms: { min: drops[0] ?? null, p50: percentile(drops, 50), p99: percentile(drops, 99),
            max: drops.length ? drops[drops.length - 1] : null },
    };
}

// ------------------------------------------------------------------------------------------------ check

function readJson(file) {
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        return { missing: `${path.basename(file)}: ${error.message}` };
    }
}

// The resource samples nearest to a time (ms since t0).
function sampleNear(samples, at) {
    let best = null;
    for (const s of samples) {
        if (best === null || Math.abs(s.at_ms - at) < Math.abs(best.at_ms - at)) best = s;
    }
    return best;
}

function check(opts) {
    const host = readJson(path.join(opts.out, 'host.json'));
    const pl = readJson(path.join(opts.out, 'players.json'));
    const st = readJson(path.join(opts.out, 'stall.json'));
    const peer = readJson(path.join(opts.out, 'lan_peer.json'));
    const samples = fs.existsSync(path.join(opts.out, 'samples.tsv'))
        ? fs.readFileSync(path.join(opts.out, 'samples.tsv'), 'utf8').trim().split('\n').filter(Boolean).map((line) => {
            const [epoch, fd, rss] = line.split('\t').map(Number);
            return { at_ms: epoch - opts.t0, fd, rss_kb: rss };
        }) : [];
    const failures = [];
    const expect = (ok, what) => {
        if (!ok) failures.push(what);
    };
    for (const [name, doc] of [['host', host], ['players', pl], ['stall', st], ['lan_peer', peer]]) {
        expect(!doc.missing && !doc.failed, `${name}: ${doc.missing || doc.failed}`);
    }
    const seconds = opts.duration;

    // Order and loss, both ways.
    expect(host.errors && host.errors.count === 0, `host page saw ${host.errors && host.errors.count} errors`);
    expect(pl.errors && pl.errors.count === 0, `players saw ${pl.errors && pl.errors.count} errors`);

    // Joins and leaves.
    const hostClients = host.clients || {};
    const conns = pl.connections || [];
    const ids = conns.map((c) => c.id);
    expect(ids.every((id) => id !== null), 'a player connection never learnt its id');
    expect(new Set(ids).size === ids.length, 'two player connections with the same id');
    expect(Object.keys(hostClients).length === conns.length,
        `host saw ${Object.keys(hostClients).length} joins, players opened ${conns.length} connections`);
    let matched = 0;
    for (const c of conns) {
        const h = hostClients[c.id];
        if (!h) {
            failures.push(`player ${c.id} is unknown to the host page`);
            continue;
        }
        if (c.self_closed) {
            if (h.lefts === 1) ++matched;
            else failures.push(`player ${c.id} left by itself, host saw ${h.lefts} client_left`);
        } else {
            expect(h.lefts <= 1, `player ${c.id}: ${h.lefts} client_left`);
            const close = c.close || {};
            expect(close.code === 1001 && close.reason === 'host left',
                `player ${c.id} live at the stop ended with ${JSON.stringify(c.close)}`);
        }
    }

    // The stop.
    expect(peer.stop && peer.stop.ok === true, `lan_host_stop answered ${JSON.stringify(peer.stop)}`);
    expect(peer.listening_after_stop === false, 'the hub still listens after lan_host_stop');

    // Resources.
    const startAt = 3000;
    const midAt = (seconds * 1000) / 2;
    const endAt = seconds * 1000 + 2000;
    const start = sampleNear(samples, startAt);
    const mid = sampleNear(samples, midAt);
    const end = sampleNear(samples, endAt);
    const peak = samples.reduce((m, s) => (m && m.fd >= s.fd ? m : s), null);
    const livePlayersAtEnd = (host.live_at_end || []).length;
    // Each connected player holds one descriptor; what remains is the hub's own and must not grow.
    const connectedAt = (at) => Object.values(hostClients).filter((c) => c.joined_at_ms <= at &&
        (c.left_at_ms === undefined || c.left_at_ms === null || c.left_at_ms > at)).length;
    for (const s of [start, mid, end, peak]) {
        if (s) {
            s.players = connectedAt(s.at_ms);
            s.fd_without_players = s.fd - s.players;
        }
    }
    expect(start && end && end.fd_without_players <= start.fd_without_players + 1,
        `fd count grew: start ${JSON.stringify(start)}, end ${JSON.stringify(end)}`);
    expect(mid && end && end.rss_kb <= mid.rss_kb * 1.1 + 2048,
        `RSS grew after the middle: ${mid && mid.rss_kb} kB -> ${end && end.rss_kb} kB`);

    // Stalled handshakes.
    expect(st.not_dropped_within_limit === 0, `${st.not_dropped_within_limit} stalled connections were not dropped`);
    expect(st.connected === st.count, `only ${st.connected} of ${st.count} stalled connections were accepted`);
    // The hub holds at most HANDSHAKES_PER_ADDRESS (8) handshakes of one address to their 10 s limit and
    // ends the others as soon as it accepts them.
    const held = (st.drop_ms_all || []).filter((ms) => ms >= 9000);
    expect(st.drop_ms && st.drop_ms.max <= 12000 && held.length <= 8,
        `stalled connections dropped after ${JSON.stringify(st.drop_ms)} ms, ${held.length} held to the limit (at most 8)`);
    const before = (pl.latency || {}).before_stalls || {};
    const during = (pl.latency || {}).during_stalls || {};
    expect(before.n > 0 && during.n > 0, 'no latency samples around the stalls');
    expect(during.p50_ms <= before.p50_ms * 2 + 5 && during.p99_ms <= before.p99_ms * 2 + 20,
        `play slowed by the stalls: p50 ${before.p50_ms} -> ${during.p50_ms} ms, p99 ${before.p99_ms} -> ${during.p99_ms} ms`);

    const hc = host.counts || {};
    const pc = pl.counts || {};
    const playSeconds = seconds;
    const figures = {
        duration_s: seconds,
        players_to_host_msgs_per_s: Math.round((hc.in_msgs || 0) / playSeconds),
        host_to_players_deliveries_per_s: Math.round((pc.in_msgs || 0) / playSeconds),
        host_commands_per_s: Math.round(((hc.out_direct || 0) + (hc.out_multicast_frames || 0)) / playSeconds),
        host_page: hc,
        players: pc,
        joins: hc.joined, leaves_before_stop: hc.left, self_leaves_matched: matched,
        live_at_end: livePlayersAtEnd,
        host_page_close: host.closed,
        player_closes_at_stop: conns.filter((c) => !c.self_closed).map((c) => c.close && `${c.close.code} ${c.close.reason}`)
            .reduce((m, k) => ({ ...m, [k]: (m[k] || 0) + 1 }), {}),
        resources: { start, before_stalls: sampleNear(samples, opts.stallAt * 1000 - 1000), peak_fd: peak, middle: mid,
            end },
        stalls: st,
        latency: pl.latency,
        lan_peer: { stop: peer.stop, listening_after_stop: peer.listening_after_stop },
    };
    return { ok: failures.length === 0, failures, figures };
}

// ------------------------------------------------------------------------------------------------- main

function parseOptions(argv) {
    const opts = {};
    for (const arg of argv) {
        const [key, value] = arg.replace(/^--/, '').split('=');
        opts[key] = value;
    }
    for (const key of ['t0', 'duration', 'rate', 'mcast', 'ping', 'players', 'stallAt', 'stopWait', 'count', 'port',
        'limit', 'perfOrigin']) {
        if (opts[key] !== undefined) opts[key] = Number(opts[key]);
    }
    return opts;
}

async function main() {
    const [role, ...rest] = process.argv.slice(2);
    const opts = parseOptions(rest);
    // Ping times are this process's performance.now(); adding its origin places them on the wall clock of t0.
    opts.perfOrigin = performance.timeOrigin;
    const roles = { host: hostPage, players, stall, check: async (o) => check(o) };
    if (!roles[role]) {
        process.stderr.write('usage: hub_soak.js host|players|stall|check --key=value...\n');
        process.exit(2);
    }
    let result;
    try {
        result = await roles[role](opts);
    } catch (error) {
        result = { role, failed: String((error && error.stack) || error) };
    }
    if (opts.out && role !== 'check') writeJson(path.join(opts.out, `${role}.json`), result);
    process.stdout.write(JSON.stringify(result, null, 1) + '\n');
    process.exit(result.failed || (role === 'check' && !result.ok) ? 1 : 0);
}

main();
