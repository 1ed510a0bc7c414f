// The reporter of the end-to-end tests when the pages run in network namespaces: started inside one
// of them, it listens on all of its addresses, prints every page message (and each page's arrival) as
// one JSON line and sends every line it reads to all pages.
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

const server = new WebSocketServer({ host: '0.0.0.0', port: 0 });
const sockets = new Set();
server.on('listening', () => console.log(JSON.stringify({ listening: server.address().port })));
server.on('connection', (socket) => {
  console.log(JSON.stringify({ connected: true }));
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('message', (data) => console.log(data.toString()));
});
createInterface({ input: process.stdin }).on('line', (line) => {
  for (const socket of sockets) socket.send(line);
});
process.stdin.on('end', () => process.exit(0));
