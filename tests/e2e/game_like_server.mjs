// The same files as the game scheme serves them, over loopback HTTP: what the engine shows a page for a
// request over HTTP is what it must show for the same request of a game file.
import { createServer } from 'node:http';
import { openSync, readSync, closeSync, statSync } from 'node:fs';
import { join, normalize, extname } from 'node:path';
import { onCleanup } from './harness.mjs';

const KIB = 1024;

// The game scheme's types for the files of this test.
export const TYPES = {
  '.bin': 'application/octet-stream',
  '.txt': 'text/plain; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
};

export function binary(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + (i >> 11)) & 0xff;
  return bytes;
}

// Text that is no plain ASCII, cut to the size without splitting a character.
export function text(size) {
  const line = 'Lantern café €, ünïcode ✓ line\n';
  let body = line.repeat(Math.ceil(size / Buffer.byteLength(line)));
  while (Buffer.byteLength(body) > size) body = body.slice(0, -1);
  return body;
}

export function gameFiles(size) {
  return {
    bin: binary(size),
    txt: text(size),
    json: JSON.stringify(Array.from({ length: Math.floor(size / 40) }, (_, i) => ({ i, name: `ünï ${String(i % 997).padStart(12)}` }))),
    svg: `<svg xmlns="http://www.w3.org/2000/svg">${'<rect width="1" height="2"/>'.repeat(Math.floor(size / 30))}</svg>`,
    html: `<!doctype html><title>big page</title><body>${'<p>para</p>'.repeat(Math.floor(size / 11))}</body>`,
  };
}

// Serves the folder as the game scheme does (same headers, ranges, 404 and 416), to the game's origin.
export async function startGameLikeServer(folder) {
  const reasons = { 200: 'OK', 206: 'Partial Content', 404: 'Not Found', 416: 'Requested Range Not Satisfiable' };
  const server = createServer((request, response) => {
    const cors = {
      'Access-Control-Allow-Origin': request.headers.origin ?? '*',
      'Access-Control-Allow-Credentials': 'true',
      'Access-Control-Expose-Headers': 'Accept-Ranges, Content-Range',
    };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, { ...cors, 'Access-Control-Allow-Headers': '*, range', 'Access-Control-Allow-Methods': 'GET' }).end();
      return;
    }
    const path = normalize(join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    let size;
    try {
      size = statSync(path).size;
    } catch {
      response.writeHead(404, reasons[404], { ...cors, 'Content-Type': 'text/plain', 'Content-Length': 13 }).end('404 Not Found');
      return;
    }
    let [start, end, status] = [0, size - 1, 200];
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
    if (range) {
      [start, end] = [Number(range[1]), range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1)];
      if (start > end) {
        response.writeHead(416, reasons[416], { ...cors, 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      status = 206;
    }
    response.writeHead(status, reasons[status], {
      ...cors,
      'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      ...(status === 206 ? { 'Content-Range': `bytes ${start}-${end}/${size}` } : {}),
      'Content-Length': end - start + 1,
    });
    // In 64 KiB writes, so that the body arrives in several pieces as from a real server; with "slow"
    // in the query, one every 20 ms, so that a time-out set during the load runs out before its end.
    const pause = new URL(request.url, 'http://x').search === '?slow' ? 20 : 0;
    const fd = openSync(path, 'r');
    let reading = true;
    const stopReading = () => {
      if (reading) closeSync(fd);
      reading = false;
    };
    response.on('close', stopReading);
    const write = (at) => {
      if (!reading) return;
      if (at > end) {
        stopReading();
        response.end();
        return;
      }
      const piece = Buffer.alloc(Math.min(64 * KIB, end - at + 1));
      readSync(fd, piece, 0, piece.length, at);
      const next = () => setTimeout(() => write(at + piece.length), pause);
      if (response.write(piece)) next();
      else response.once('drain', next);
    };
    write(start);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return `http://127.0.0.1:${server.address().port}/`;
}

