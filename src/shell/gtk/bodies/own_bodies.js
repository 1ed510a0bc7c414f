// What the scripts that read the program's own response bodies share (whole_body.js, fetch_body.js,
// xhr_body.js): which addresses are the program's own, a fetch that tells the program that the body
// is read as a stream, and joining a body's pieces into one buffer as they come. Large bodies of the
// program's schemes reach the page in thousands of small pieces; the engine keeps a body it buffers
// itself as a list of them that it copies whole on every piece it adds, so these scripts read such
// bodies through the stream, where each piece is let go as soon as it is copied. Documents of other
// schemes (a frame of a web site) get nothing: the result is null there.
({ protocols, streamedFromBytes, readerHeader, readerStream, readerBlocked }) => {
  const ownProtocols = new Set(protocols);
  const protocolOf = (address) => {
    try {
      return new URL(address).protocol;
    } catch {
      return null;
    }
  };
  if (!ownProtocols.has(protocolOf(self.origin))) return null;

  // Into one buffer of the announced length as the pieces come; a body longer than announced makes
  // room by doubling.
  class Joiner {
    constructor(announced) {
      this.joined = new Uint8Array(announced ?? 0);
      this.filled = 0;
    }

    add(piece) {
      if (this.filled + piece.byteLength > this.joined.byteLength) {
        const grown = new Uint8Array(Math.max(2 * this.joined.byteLength, this.filled + piece.byteLength));
        grown.set(this.joined.subarray(0, this.filled));
        this.joined = grown;
      }
      this.joined.set(piece, this.filled);
      this.filled += piece.byteLength;
    }

    // The bytes added, in a buffer of their own length.
    bytes() {
      return this.filled === this.joined.byteLength ? this.joined : this.joined.slice(0, this.filled);
    }
  }

  // A MIME type as the engine writes it back: type and parameter names in lower case, values
  // unquoted. Null when the text is no MIME type.
  const TOKEN = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;
  const parseMime = (text) => {
    const [essence, ...rest] = String(text).split(';');
    const [type, subtype, ...more] = essence.trim().split('/');
    if (more.length || !TOKEN.test(type ?? '') || !TOKEN.test(subtype ?? '')) return null;
    const parameters = new Map();
    for (const parameter of rest) {
      const equals = parameter.indexOf('=');
      const name = parameter.slice(0, equals).trim().toLowerCase();
      let value = parameter.slice(equals + 1).trim();
      if (value.startsWith('"')) value = value.slice(1, value.indexOf('"', 1) < 0 ? undefined : value.indexOf('"', 1));
      if (equals > 0 && TOKEN.test(name) && !parameters.has(name)) parameters.set(name, value);
    }
    return { essence: `${type}/${subtype}`.toLowerCase(), parameters };
  };
  const writeMime = ({ essence, parameters }) =>
    [essence, ...[...parameters].map(([name, value]) => `${name}=${value}`)].join(';');

  // A body that ends before the length its headers announced was cut off (its document went away, or
  // the file shrank), which the engine reports as a failed load.
  const loadFailed = () => new TypeError('Load failed');

  const engineFetch = fetch;
  const headAnswers = new WeakSet();
  const methodOf = (input, init) =>
    String(init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();

  return {
    // Bodies below this take the engine's own way: their few pieces cost it little.
    STREAMED_FROM_BYTES: streamedFromBytes,
    isOwn: (address) => ownProtocols.has(protocolOf(address)),
    // A Content-Length value, when it is a length.
    announcedLength: (value) => {
      const length = Number(value ?? NaN);
      return Number.isSafeInteger(length) && length >= 0 ? length : null;
    },
    // The engine's own fetch, as it was before any page script ran. A request of the program's own
    // schemes tells the program that its body is read as a stream, which the program then sends in
    // the pieces a stream takes fastest (a body nobody reads so goes in pieces the engine keeps best).
    // The header is the page's own, seen by the program alone; a request that could not carry it
    // (no-cors, a body of its own) goes as it is.
    // The answers to HEAD requests are also marked: their bodies are empty whatever length they
    // announce.
    streamingFetch: (input, init) => {
      const method = methodOf(input, init);
      if (method === 'HEAD') {
        return engineFetch(input, init).then((response) => {
          headAnswers.add(response);
          return response;
        });
      }
      let request;
      try {
        request = method === 'GET' ? new Request(input, init) : null;
      } catch {
        request = null;
      }
      if (request === null || request.mode === 'no-cors' || !ownProtocols.has(protocolOf(request.url))) {
        return engineFetch(input, init);
      }
      request.headers.set(readerHeader, readerStream);
      return engineFetch(request);
    },
    isHeadAnswer: (response) => headAnswers.has(response),
    // The request header by which a synchronous request tells the program that the page waits for the
    // whole body, unable to take any of it before the end.
    blockedReaderHeader: [readerHeader, readerBlocked],
    Joiner,
    parseMime,
    writeMime,
    loadFailed,
    readJoined: async (body, announced) => {
      const reader = body.getReader();
      const joiner = new Joiner(announced);
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          if (announced !== null && joiner.filled < announced) throw loadFailed();
          return joiner.bytes();
        }
        joiner.add(value);
      }
    },
  };
}
