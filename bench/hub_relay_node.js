// The hub's relay protocol written on Node's `ws`, as a yardstick for bench_hub_relay: /hub is the host
// page, /net the players; client events and host commands as the hub frames them (send_text,
// send_binary; client_joined, client_text, client_binary, client_left). No token, limits or beacons.
// Usage: node hub_relay_node.js <port>; prints "listening" once it takes connections.
'use strict';

const WebSocket = require('ws');

const server = new WebSocket.Server({ port: Number(process.argv[2]), host: '127.0.0.1', perMessageDeflate: false });
const clients = new Map();
let host = null;
let nextId = 1;

function event(kind, id, body) {
    const head = Buffer.alloc(5);
    head[0] = kind;
    head.writeUInt32BE(id, 1);
    return body ? Buffer.concat([head, body]) : head;
}

server.on('connection', (socket, request) => {
    if (request.url.startsWith('/hub')) {
        host = socket;
        socket.on('message', (data, isBinary) => {
            if (!isBinary || data.length < 5) return;
            const client = clients.get(data.readUInt32BE(1));
            if (client && (data[0] === 2 || data[0] === 3)) client.send(data.subarray(5), { binary: data[0] === 3 });
        });
        return;
    }
    const id = nextId++;
    clients.set(id, socket);
    if (host) host.send(event(1, id, Buffer.from(request.socket.remoteAddress)));
    socket.on('message', (data, isBinary) => host && host.send(event(isBinary ? 3 : 2, id, data)));
    socket.on('close', () => {
        clients.delete(id);
        if (host) host.send(event(4, id));
    });
});
server.on('listening', () => process.stdout.write('listening\n'));
