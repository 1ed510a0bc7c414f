// A large body of the program's own schemes that the page does not touch at once (a loader that
// fetches every file first and reads them later, or never) is drained through a clone of the
// response. Left alone, the engine keeps such a body as a list of thousands of pieces that it copies
// whole on every piece it adds (see own_bodies.js), on the page's main thread: three 64 MiB files
// fetched first and read afterwards took 7 s against 0.8 s over HTTP, and a 300 MiB body never read
// held the page at 5 frames a second for a minute. The engine's own clone splits the body in two
// streams; reading one of them to its end makes the engine hand every piece to both as it comes, so
// the page's response keeps the whole body in its stream, untouched and unread, as if just fetched.
// The clone puts a new stream in the response's body, so a body the page has looked at is left alone.
// Every fetch of the page tells the program that its body is read as a stream (see own_bodies.js):
// by the page itself, by whole_body.js, by WebAssembly's streaming compiler, or by the drain here.
({ isOwn, announcedLength, STREAMED_FROM_BYTES, streamingFetch, replace }) => {
  const engineClone = Response.prototype.clone;
  const engineBody = Object.getOwnPropertyDescriptor(Response.prototype, 'body').get;
  // Large responses whose body the page has not looked at yet.
  const untouched = new WeakSet();

  const drainUntouched = (response) => {
    if (!untouched.has(response)) return;
    untouched.delete(response);
    if (response.bodyUsed || engineBody.call(response) === null) return;
    const reader = engineBody.call(engineClone.call(response)).getReader();
    const drain = () => reader.read().then(({ done }) => done || drain(), () => {});
    drain();
  };
  const watch = (response) => {
    if (isOwn(response.url) && announcedLength(response.headers.get('Content-Length')) >= STREAMED_FROM_BYTES) {
      untouched.add(response);
      // A page that reads the body starts within the task that got the response.
      setTimeout(() => drainUntouched(response), 0);
    }
    return response;
  };

  replace(Response.prototype, 'body', {
    get() {
      untouched.delete(this);
      return engineBody.call(this);
    },
  });
  replace(window, 'fetch', {
    value(...args) {
      return streamingFetch(...args).then(watch);
    },
  });
}
