// Body methods of `Response` that take a body whole (`arrayBuffer`, `blob`, `bytes`, `json`, `text`)
// read a response of the program's own schemes through its stream. The engine hands the page a private
// scheme's body in pieces of at most 8 KiB and keeps a body taken whole as a list of them that it
// copies on every piece it adds: the cost grows with the square of the body's size (a 300 MiB body took
// over a minute). Read through the stream, each piece is let go as it comes; the bytes are then joined
// once and handed to the engine's own method on a response of one piece, so that types, decoding and
// errors stay the engine's.
({ protocols }) => {
  const ownProtocols = new Set(protocols);
  const STREAMED_FROM_BYTES = 4 * 1024 * 1024;
  const isOwn = (response) => {
    try {
      return ownProtocols.has(new URL(response.url).protocol);
    } catch {
      return false;
    }
  };
  // The Content-Length, when it is a length.
  const announcedLength = (response) => {
    const length = Number(response.headers.get('Content-Length') ?? NaN);
    return Number.isSafeInteger(length) && length >= 0 ? length : null;
  };
  // Into one buffer of the announced length as the pieces come, so that none of them is kept; a body
  // longer than announced makes room by doubling.
  const readJoined = async (body, announced) => {
    const reader = body.getReader();
    let joined = new Uint8Array(announced ?? 0);
    let filled = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (filled + value.byteLength > joined.byteLength) {
        const grown = new Uint8Array(Math.max(2 * joined.byteLength, filled + value.byteLength));
        grown.set(joined.subarray(0, filled));
        joined = grown;
      }
      joined.set(value, filled);
      filled += value.byteLength;
    }
    return filled === joined.byteLength ? joined : joined.slice(0, filled);
  };
  // Bytes are handed over as they are; a typed or decoded result is the engine's own, from a response
  // of one piece.
  const finish = {
    arrayBuffer: (joined) => joined.buffer,
    bytes: (joined) => joined,
  };
  for (const name of ['arrayBuffer', 'blob', 'bytes', 'json', 'text']) {
    const descriptor = Object.getOwnPropertyDescriptor(Response.prototype, name);
    if (!descriptor || typeof descriptor.value !== 'function') continue;
    const engineMethod = descriptor.value;
    const method = {
      [name](...args) {
        // Anything the engine would refuse or answer at once is left to the engine, and so is a small
        // body, whose few pieces cost the engine little.
        if (!(this instanceof Response) || !isOwn(this) || this.bodyUsed || this.body === null || this.body.locked) {
          return engineMethod.apply(this, args);
        }
        const announced = announcedLength(this);
        if (announced !== null && announced < STREAMED_FROM_BYTES) return engineMethod.apply(this, args);
        return readJoined(this.body, announced).then((joined) => (finish[name]
          ? finish[name](joined)
          : engineMethod.apply(new Response(joined, { headers: this.headers }), args)));
      },
    }[name];
    Object.defineProperty(Response.prototype, name, { ...descriptor, value: method });
  }
}
