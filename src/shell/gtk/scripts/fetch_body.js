// A large body of the program's own schemes that the page does not start reading at once (a loader
// that fetches every file first and reads them later, or never) is drained through a clone of the
// response. Left alone, the engine keeps such a body as a list of thousands of pieces that it copies
// whole on every piece it adds (see own_bodies.js), on the page's main thread: three 64 MiB files
// fetched first and read afterwards took 7 s against 0.8 s over HTTP, and a 300 MiB body never read
// held the page at 5 frames a second for a minute. The engine's own clone splits the body in two
// streams; reading one of them to its end makes the engine hand every piece to both as it comes, so
// the page's response keeps the whole body in its stream, untouched and unread, as if just fetched.
// Every fetch of the page tells the program that its body is read as a stream (see own_bodies.js):
// by the page itself, by whole_body.js, by WebAssembly's streaming compiler, or by the drain here.
({ isOwn, announcedLength, STREAMED_FROM_BYTES, streamingFetch }) => {
  const engineClone = Response.prototype.clone;
  const drainUnread = (response) => {
    if (response.bodyUsed || response.body === null || response.body.locked) return;
    const reader = engineClone.call(response).body.getReader();
    const drain = () => reader.read().then(({ done }) => done || drain(), () => {});
    drain();
  };
  const watch = (response) => {
    if (isOwn(response.url) && announcedLength(response.headers.get('Content-Length')) >= STREAMED_FROM_BYTES) {
      // A page that reads the body reads it from the same task on: only an unread one is drained.
      setTimeout(() => drainUnread(response), 0);
    }
    return response;
  };
  const descriptor = Object.getOwnPropertyDescriptor(window, 'fetch');
  const fetch = {
    fetch(...args) {
      return streamingFetch(...args).then(watch);
    },
  }.fetch;
  Object.defineProperty(fetch, 'length', { value: descriptor.value.length });
  Object.defineProperty(window, 'fetch', { ...descriptor, value: fetch });
}
