// The body methods of `Response` that take a body whole (`arrayBuffer`, `blob`, `bytes`, `json`,
// `text`) read a large response of the program's own schemes through its stream (see own_bodies.js:
// taken whole by the engine, a 300 MiB body took over a minute). The bytes are joined once and handed
// to the engine's own method on a response of one piece, so that types, decoding and errors stay the
// engine's.
({ isOwn, announcedLength, STREAMED_FROM_BYTES, readJoined }) => {
  // Bytes are handed over as they are; a typed or decoded result is the engine's own.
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
        // Decided from the headers first: touching the body of a response left to the engine would
        // change how the engine reads it (an aborted read would then reject with another error). Anything
        // the engine would refuse or answer at once is left to it as well.
        if (!(this instanceof Response) || !isOwn(this.url)) return engineMethod.apply(this, args);
        const announced = announcedLength(this.headers.get('Content-Length'));
        if (announced !== null && announced < STREAMED_FROM_BYTES) return engineMethod.apply(this, args);
        if (this.bodyUsed || this.body === null || this.body.locked) return engineMethod.apply(this, args);
        return readJoined(this.body, announced).then((joined) => (finish[name]
          ? finish[name](joined)
          : engineMethod.apply(new Response(joined, { headers: this.headers }), args)));
      },
    }[name];
    Object.defineProperty(Response.prototype, name, { ...descriptor, value: method });
  }
}
