// An XMLHttpRequest for a large file of the program's own schemes reads its body through a fetch
// stream (see own_bodies.js: the engine's own request kept the body as a list of thousands of pieces
// copied whole on every piece, 30 times slower than the same file over HTTP, with the page at two
// frames a second). The engine's request runs until its headers arrive; when they announce a body of
// STREAMED_FROM_BYTES or more, this script lets the engine's request go before the page hears of the
// headers, asks for the same file again as a stream, and answers for the object from then on with the
// states, events, headers and response the engine gives. Synchronous requests, requests with a body or
// credentials in the address, other schemes and small bodies stay the engine's own throughout.
//
// Its listeners are capturing ones, added at open(): at its target the engine calls them before the
// page's own (non-capturing) listeners, so the engine's events of a request this script answers for
// never reach the page. The engine's own getAllResponseHeaders() is never called for such a request:
// the engine keeps the first text it gives for the object's whole life.
({ isOwn, announcedLength, STREAMED_FROM_BYTES, streamingFetch, Joiner }) => {
  const prototype = XMLHttpRequest.prototype;
  const engine = Object.fromEntries(Object.getOwnPropertyNames(prototype)
    .map((name) => [name, Object.getOwnPropertyDescriptor(prototype, name)]));
  const get = (name, request) => engine[name].get.call(request);
  const call = (name, request, args) => engine[name].value.apply(request, args);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;

  const EVENT_TYPES = ['readystatechange', 'loadstart', 'progress', 'abort', 'error', 'timeout', 'load', 'loadend'];
  const RESPONSE_TYPES = new Set(['', 'arraybuffer', 'blob', 'document', 'json', 'text']);
  // As the engine does, progress is told at most this often while a body comes.
  const PROGRESS_INTERVAL_MS = 50;
  const [OPENED, HEADERS_RECEIVED, LOADING, DONE] = [1, 2, 3, 4];

  const invalidState = (what) => new DOMException(`${what} is not allowed in this state.`, 'InvalidStateError');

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
  // As overrideMimeType() takes it: text that is no MIME type overrides as bytes.
  const overridingMime = (text) => parseMime(text) ?? parseMime('application/octet-stream');
  const writeMime = ({ essence, parameters }) =>
    [essence, ...[...parameters].map(([name, value]) => `${name}=${value}`)].join(';');
  const isXml = (essence) => essence === 'text/xml' || essence === 'application/xml' || essence.endsWith('+xml');

  // The encoding a text body is decoded with, as the engine picks it: a byte order mark first, then the
  // charset of the overriding type or else of the response, then UTF-8.
  const textEncoding = (first, override, response) => {
    if (first[0] === 0xef && first[1] === 0xbb && first[2] === 0xbf) return 'utf-8';
    if (first[0] === 0xff && first[1] === 0xfe) return 'utf-16le';
    if (first[0] === 0xfe && first[1] === 0xff) return 'utf-16be';
    const charset = override?.parameters.get('charset') || response?.parameters.get('charset');
    try {
      return charset ? new TextDecoder(charset).encoding : 'utf-8';
    } catch {
      return 'utf-8';
    }
  };

  // A blob body is gathered into blobs of about a MiB as it comes: made at the end from one buffer, a
  // 100 MiB blob held the page's frames for a second.
  const BLOB_PART_BYTES = 1024 * 1024;
  class BlobGatherer {
    constructor() {
      this.parts = [];
      this.pending = [];
      this.pendingBytes = 0;
    }

    add(piece) {
      this.pending.push(piece);
      this.pendingBytes += piece.byteLength;
      if (this.pendingBytes >= BLOB_PART_BYTES) this.seal();
    }

    seal() {
      if (this.pending.length) this.parts.push(new Blob(this.pending));
      this.pending = [];
      this.pendingBytes = 0;
    }

    blob(type = '') {
      this.seal();
      return new Blob(this.parts, { type });
    }
  }

  // The engine's own reading of a body it is handed as a blob, for what this script does not make as
  // the engine does: a document (with the text it was made from), and a blob whose type has capital
  // letters (a page's own blobs have their type in lower case).
  const engineRead = (body, mimeType, responseType) => new Promise((resolve, reject) => {
    const address = URL.createObjectURL(new Blob([body]));
    const request = new XMLHttpRequest();
    call('open', request, ['GET', address]);
    call('overrideMimeType', request, [mimeType]);
    engine.responseType.set.call(request, responseType);
    const done = (settle) => () => {
      URL.revokeObjectURL(address);
      settle();
    };
    addListener.call(request, 'load', done(() => resolve({
      response: get('response', request),
      text: responseType === '' ? get('responseText', request) : '',
      document: responseType === '' || responseType === 'document' ? get('responseXML', request) : null,
    })));
    addListener.call(request, 'error', done(() => reject(new Error('the engine could not read the body'))));
    call('send', request, []);
  });

  // What the page asked for before the engine's request went out.
  const asked = new WeakMap();
  // The requests this script answers for, each with its Load.
  const loads = new WeakMap();
  const watched = new WeakSet();

  class Load {
    constructor(request, wanted, seen) {
      this.request = request;
      this.wanted = wanted;
      Object.assign(this, seen);
      // Until the stream's headers are here the page sees the request as sent and unanswered.
      this.state = OPENED;
      this.status = 0;
      this.statusText = '';
      this.url = '';
      this.headers = new Map();
      this.headerText = '';
      this.failed = false;
      this.ended = false;
      this.received = 0;
      this.told = 0;
      this.toldAt = -Infinity;
      this.controller = new AbortController();
      this.timer = null;
      this.deadline = Infinity;
      this.dropBody();
      this.result = undefined;
      this.document = null;
    }

    // The body as it comes: decoded into text, gathered into a blob, or else joined into bytes.
    dropBody() {
      this.decoder = null;
      this.gatherer = null;
      this.joiner = null;
      this.text = '';
    }

    current() {
      return loads.get(this.request) === this && !this.ended;
    }

    answered() {
      return this.state >= HEADERS_RECEIVED && !this.failed;
    }

    fire(type, progress) {
      dispatch.call(this.request, progress ? new ProgressEvent(type, progress) : new Event(type));
    }

    progress() {
      const total = this.total;
      return { lengthComputable: total > 0 && this.received <= total, loaded: this.received, total };
    }

    mimeType() {
      return this.override ?? parseMime(this.headers.get('content-type') ?? '');
    }

    start() {
      this.armTimeout();
      const init = {
        headers: this.wanted.headers,
        credentials: this.withCredentials ? 'include' : 'same-origin',
        signal: this.controller.signal,
      };
      streamingFetch(this.wanted.url, init).then((response) => this.read(response)).catch(() => this.stop('error'));
    }

    async read(response) {
      // The file was answered once already: the same answer or none.
      const length = announcedLength(response.headers.get('Content-Length'));
      if (response.status !== this.expected.status || length !== this.total) {
        throw new Error('the file changed between its two requests');
      }
      if (!this.current()) return;
      this.status = response.status;
      this.statusText = response.statusText;
      this.url = response.url;
      // As the engine writes them: names in lower case, in order, one line each.
      this.headers = new Map(response.headers);
      this.headerText = [...this.headers].map(([name, value]) => `${name}: ${value}\r\n`).join('');
      this.state = HEADERS_RECEIVED;
      this.fire('readystatechange');
      const reader = response.body.getReader();
      for (;;) {
        if (!this.current()) return;
        const { done, value } = await reader.read();
        if (!this.current()) return;
        if (done) break;
        this.take(value);
      }
      await this.finish();
    }

    // False when the time-out has run out, which then ends the load.
    inTime() {
      if (performance.now() < this.deadline) return true;
      this.stop('timeout');
      return false;
    }

    take(piece) {
      if (!this.inTime()) return;
      const first = this.state === HEADERS_RECEIVED;
      if (first) this.beginLoading(piece);
      this.received += piece.byteLength;
      if (this.decoder) this.text += this.decoder.decode(piece, { stream: true });
      else (this.gatherer ?? this.joiner).add(piece);
      const now = performance.now();
      if (first || now - this.toldAt >= PROGRESS_INTERVAL_MS) this.tell(now);
    }

    // From the first piece on, the response type and the overriding MIME type can no longer change:
    // text is decoded as it comes, a blob gathered, anything else kept as bytes. An XML body of the
    // default type is also a document, which the engine makes at the end (its text stays empty until
    // then).
    beginLoading(first) {
      this.state = LOADING;
      const essence = this.mimeType()?.essence ?? '';
      if (this.responseType === 'text' || (this.responseType === '' && !isXml(essence))) {
        const served = parseMime(this.headers.get('content-type') ?? '');
        this.decoder = new TextDecoder(textEncoding(first, this.override, served));
      } else if (this.responseType === 'blob') {
        this.gatherer = new BlobGatherer();
      } else {
        this.joiner = new Joiner(this.total);
      }
    }

    tell(now) {
      this.toldAt = now;
      this.told = this.received;
      this.fire('readystatechange');
      if (this.current()) this.fire('progress', this.progress());
    }

    leftToEngine() {
      switch (this.responseType) {
        case '':
          return !this.decoder;
        case 'document':
          return true;
        case 'blob':
          return this.override !== null && /[A-Z]/.test(writeMime(this.override));
        default:
          return false;
      }
    }

    async finish() {
      if (!this.inTime()) return;
      if (this.decoder) {
        this.text += this.decoder.decode();
      } else if (this.leftToEngine()) {
        const mimeType = writeMime(this.mimeType() ?? parseMime('text/xml'));
        const body = this.gatherer ? this.gatherer.blob() : this.joiner.bytes();
        this.dropBody();
        const read = await engineRead(body, mimeType, this.responseType);
        if (!this.current()) return;
        this.text = read.text;
        this.result = this.responseType === '' ? undefined : read.response;
        this.document = read.document;
      }
      clearTimeout(this.timer);
      this.ended = true;
      this.state = DONE;
      this.end([['progress', this.received > this.told], ['readystatechange'], ['load'], ['loadend']], this.progress());
    }

    // Ends with an error, an abort or a time-out: what was read is let go, and the page sees the
    // engine's events for it.
    stop(kind) {
      if (!this.current()) return;
      this.cancelQuietly();
      this.failed = true;
      this.state = DONE;
      this.dropBody();
      const last = this.progress();
      this.end([['progress', this.received > this.told, last], ['readystatechange'], [kind], ['loadend']],
        { lengthComputable: false, loaded: 0, total: 0 });
      // After an abort the engine's object stands as the engine left it: unsent, with no response.
      if (kind === 'abort' && loads.get(this.request) === this) loads.delete(this.request);
    }

    // Fires the last events in turn, unless the page opened the object anew in one of them.
    end(events, progress) {
      for (const [type, wanted = true, own] of events) {
        if (loads.get(this.request) !== this) return;
        if (!wanted) continue;
        this.fire(type, type === 'readystatechange' ? undefined : own ?? progress);
      }
    }

    cancelQuietly() {
      this.ended = true;
      clearTimeout(this.timer);
      this.controller.abort();
    }

    // As the engine does: a request sent without a time-out gets none later, and for one sent with a
    // time-out a changed one counts from the sending (0 counts as 60 s). Every piece that comes checks
    // it too, so that a time-out that has run out ends the load before it ends by itself.
    armTimeout() {
      clearTimeout(this.timer);
      if (this.wanted.timedAtSend) {
        this.deadline = this.wanted.sentAt + (this.timeout || 60000);
        this.timer = setTimeout(() => this.stop('timeout'), Math.max(0, this.deadline - performance.now()));
      }
    }

    response() {
      if (this.failed) return this.responseType === '' || this.responseType === 'text' ? '' : null;
      switch (this.responseType) {
        case '':
        case 'text':
          return this.text;
        default:
          if (this.state !== DONE) return null;
          if (this.result === undefined) this.result = this.finalResponse();
          return this.result;
      }
    }

    finalResponse() {
      if (this.gatherer) {
        // Without an overriding type, the engine gives a blob of a game file the bare type.
        const blob = this.gatherer.blob(this.override ? writeMime(this.override) : this.mimeType()?.essence ?? '');
        this.gatherer = null;
        return blob;
      }
      const bytes = this.joiner.bytes();
      this.joiner = null;
      switch (this.responseType) {
        case 'arraybuffer':
          return bytes.buffer;
        case 'json':
          try {
            return JSON.parse(new TextDecoder().decode(bytes));
          } catch {
            return null;
          }
        default:
          return null;
      }
    }
  }

  // The engine's events of a request this script answers for stop here; the headers of any other tell
  // whether to take it over, before the page hears of them.
  function onEngineEvent(event) {
    if (!event.isTrusted) return;
    if (!loads.has(this) && event.type === 'readystatechange' && get('readyState', this) === HEADERS_RECEIVED) {
      takeOver(this);
    }
    if (loads.has(this)) event.stopImmediatePropagation();
  }

  const takeOver = (request) => {
    const wanted = asked.get(request);
    if (!wanted || !wanted.async || wanted.method !== 'GET' || wanted.withBody || wanted.credentialsInAddress) return;
    const url = get('responseURL', request);
    const status = get('status', request);
    if (!isOwn(url) || (status !== 200 && status !== 206)) return;
    const total = announcedLength(call('getResponseHeader', request, ['Content-Length']));
    if (total === null || total < STREAMED_FROM_BYTES) return;
    const load = new Load(request, { ...wanted, url }, {
      expected: { status },
      total,
      responseType: get('responseType', request),
      override: wanted.override,
      timeout: get('timeout', request),
      withCredentials: get('withCredentials', request),
    });
    loads.set(request, load);
    call('abort', request, []);
    load.start();
  };

  const define = (name, members) => {
    Object.defineProperty(prototype, name, { ...Object.getOwnPropertyDescriptor(prototype, name), ...members });
  };
  const method = (name, length, body) => {
    const named = { [name]: function (...args) { return body.call(this, args); } }[name];
    Object.defineProperty(named, 'length', { value: length });
    define(name, { value: named });
  };
  const getter = (name, answer) => {
    const named = { get [name]() {
      const load = loads.get(this);
      return load ? answer(load) : get(name, this);
    } };
    define(name, { get: Object.getOwnPropertyDescriptor(named, name).get });
  };
  const setter = (name, assign) => {
    const engineSet = engine[name].set;
    const named = { set [name](value) {
      const load = loads.get(this);
      if (load) assign(load, value);
      else engineSet.call(this, value);
    } };
    define(name, { set: Object.getOwnPropertyDescriptor(named, name).set });
  };

  method('open', 2, function (args) {
    const load = loads.get(this);
    loads.delete(this);
    try {
      call('open', this, args);
    } catch (error) {
      if (load) loads.set(this, load);
      throw error;
    }
    load?.cancelQuietly();
    asked.set(this, {
      method: String(args[0]).toUpperCase(),
      async: args.length < 3 || Boolean(args[2]),
      credentialsInAddress: args[3] != null || args[4] != null,
      headers: [],
      override: null,
    });
    if (!watched.has(this)) {
      watched.add(this);
      for (const type of EVENT_TYPES) addListener.call(this, type, onEngineEvent, true);
    }
  });
  method('setRequestHeader', 2, function (args) {
    call('setRequestHeader', this, args);
    asked.get(this)?.headers.push([String(args[0]), String(args[1])]);
  });
  method('overrideMimeType', 1, function (args) {
    const load = loads.get(this);
    if (!load) {
      call('overrideMimeType', this, args);
      const wanted = asked.get(this);
      if (wanted) wanted.override = overridingMime(args[0]);
      return;
    }
    if (load.state === LOADING || load.state === DONE) throw invalidState('Overriding the MIME type');
    load.override = overridingMime(args[0]);
  });
  method('send', 0, function (args) {
    const wanted = asked.get(this);
    call('send', this, args);
    if (wanted) {
      wanted.sentAt = performance.now();
      wanted.timedAtSend = get('timeout', this) > 0;
      wanted.withBody = args[0] !== undefined && args[0] !== null;
    }
  });
  method('abort', 0, function (args) {
    const load = loads.get(this);
    if (!load) return call('abort', this, args);
    if (!load.ended) return load.stop('abort');
    // Aborting what is done leaves the object unsent, without events.
    loads.delete(this);
    return undefined;
  });
  method('getResponseHeader', 1, function (args) {
    const load = loads.get(this);
    if (!load) return call('getResponseHeader', this, args);
    return load.answered() ? load.headers.get(String(args[0]).toLowerCase()) ?? null : null;
  });
  method('getAllResponseHeaders', 0, function (args) {
    const load = loads.get(this);
    if (!load) return call('getAllResponseHeaders', this, args);
    return load.answered() ? load.headerText : '';
  });

  getter('readyState', (load) => load.state);
  getter('status', (load) => (load.answered() ? load.status : 0));
  getter('statusText', (load) => (load.answered() ? load.statusText : ''));
  getter('responseURL', (load) => (load.answered() ? load.url : ''));
  getter('response', (load) => load.response());
  getter('responseText', (load) => {
    if (load.responseType !== '' && load.responseType !== 'text') throw invalidState('Reading responseText');
    return load.failed ? '' : load.text;
  });
  getter('responseXML', (load) => {
    if (load.responseType !== '' && load.responseType !== 'document') throw invalidState('Reading responseXML');
    return load.failed ? null : load.document;
  });
  getter('responseType', (load) => load.responseType);
  setter('responseType', (load, value) => {
    if (load.state === LOADING || load.state === DONE) throw invalidState('Setting responseType');
    if (RESPONSE_TYPES.has(String(value))) load.responseType = String(value);
  });
  getter('timeout', (load) => load.timeout);
  setter('timeout', (load, value) => {
    load.timeout = Number(value) >>> 0;
    if (!load.ended) load.armTimeout();
  });
  getter('withCredentials', (load) => load.withCredentials);
  setter('withCredentials', () => {
    throw invalidState('Setting withCredentials');
  });
}
