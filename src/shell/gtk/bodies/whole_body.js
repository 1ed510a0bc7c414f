// The body methods of `Response` that take a body whole (`arrayBuffer`, `blob`, `bytes`, `json`,
// `text`) read a large response of the program's own schemes through its stream (see own_bodies.js:
// taken whole by the engine, a 300 MiB body took over a minute). The bytes are joined once and handed
// to the engine's own method on a response of one piece, so that decoding and errors stay the
// engine's; a blob gets the bare type of the response, as the engine gives it for a fetched body.
({ isOwn, isHeadAnswer, announcedLength, STREAMED_FROM_BYTES, readJoined, parseMime, replace }) => {
  const finish = {
    arrayBuffer: (joined) => joined.buffer,
    bytes: (joined) => joined,
    blob: (joined, headers) => new Blob([joined], { type: parseMime(headers.get('Content-Type') ?? '')?.essence ?? '' }),
  };
  for (const name of ['arrayBuffer', 'blob', 'bytes', 'json', 'text']) {
    const descriptor = Object.getOwnPropertyDescriptor(Response.prototype, name);
    if (!descriptor || typeof descriptor.value !== 'function') continue;
    const engineMethod = descriptor.value;
    replace(Response.prototype, name, {
      value(...args) {
        // Decided from the headers first: touching the body of a response left to the engine would
        // change how the engine reads it (an aborted read would then reject with another error).
        // Anything the engine would refuse or answer at once is left to it as well.
        if (!(this instanceof Response) || !isOwn(this.url) || isHeadAnswer(this)) return engineMethod.apply(this, args);
        const announced = announcedLength(this.headers.get('Content-Length'));
        if (announced !== null && announced < STREAMED_FROM_BYTES) return engineMethod.apply(this, args);
        if (this.bodyUsed || this.body === null || this.body.locked) return engineMethod.apply(this, args);
        const { headers } = this;
        return readJoined(this.body, announced).then((joined) => (finish[name]
          ? finish[name](joined, headers)
          : engineMethod.apply(new Response(joined, { headers }), args)));
      },
    });
  }
}
