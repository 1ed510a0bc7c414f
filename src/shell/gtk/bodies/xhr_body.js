// An XMLHttpRequest of a file of the program's own schemes reads its body through a fetch stream (see
// own_bodies.js: the engine's own request keeps a large body as a list of thousands of pieces copied
// whole on every piece, 30 times slower than the same file over HTTP, with the page at two frames a
// second). Which file is large is known only from its answer, so this script answers for every
// asynchronous GET of such a file, from send() on, and the engine's request is never started: a page
// that listens to the object in any way sees only the states, events, headers and response that the
// engine gives for the same request over HTTP. Synchronous requests, requests with a body or with a
// user name or password, and other schemes stay the engine's own; a synchronous one tells the program
// that the page waits for its whole body.
//
// The engine's object stays opened and unsent while the script answers for it, so each member that
// depends on the request's state is answered here from send() until the next open().
({ isOwn, announcedLength, streamingFetch, blockedReaderHeader, Joiner, parseMime, writeMime, loadFailed, replace, inTurns }) => {
  const prototype = XMLHttpRequest.prototype;
  const engine = Object.fromEntries(Object.getOwnPropertyNames(prototype)
    .map((name) => [name, Object.getOwnPropertyDescriptor(prototype, name)]));
  const get = (name, request) => engine[name].get.call(request);
  const call = (name, request, args) => engine[name].value.apply(request, args);
  const dispatch = EventTarget.prototype.dispatchEvent;

  const RESPONSE_TYPES = new Set(['', 'arraybuffer', 'blob', 'document', 'json', 'text']);
  // As the engine does, progress is told at most this often while a body comes.
  const PROGRESS_INTERVAL_MS = 50;
  const [UNSENT, OPENED, HEADERS_RECEIVED, LOADING, DONE] = [0, 1, 2, 3, 4];

  const invalidState = (what) => new DOMException(`${what} is not allowed in this state.`, 'InvalidStateError');

  // As overrideMimeType() takes it: text that is no MIME type overrides as bytes.
  const overridingMime = (text) => parseMime(text) ?? parseMime('application/octet-stream');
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

  // The engine's progress events are of a legacy kind that a script cannot make: a progress event is
  // given its prototype, whose two legacy members answer for it as the engine's do.
  const LegacyProgress = typeof XMLHttpRequestProgressEvent === 'function' ? XMLHttpRequestProgressEvent : null;
  const madeProgress = new WeakSet();
  if (LegacyProgress) {
    for (const [name, member] of [['position', 'loaded'], ['totalSize', 'total']]) {
      if (!Object.getOwnPropertyDescriptor(LegacyProgress.prototype, name)?.get) continue;
      const engineGet = Object.getOwnPropertyDescriptor(LegacyProgress.prototype, name).get;
      replace(LegacyProgress.prototype, name, {
        get() {
          return madeProgress.has(this) ? this[member] : engineGet.call(this);
        },
      });
    }
  }
  const progressEvent = (type, progress) => {
    const event = new ProgressEvent(type, progress);
    if (LegacyProgress) {
      Object.setPrototypeOf(event, LegacyProgress.prototype);
      madeProgress.add(event);
    }
    return event;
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
    EventTarget.prototype.addEventListener.call(request, 'load', done(() => resolve({
      response: get('response', request),
      text: responseType === '' ? get('responseText', request) : '',
      document: responseType === '' || responseType === 'document' ? get('responseXML', request) : null,
    })));
    EventTarget.prototype.addEventListener.call(request, 'error', done(() => reject(new Error('the engine could not read the body'))));
    call('send', request, []);
  });

  // What open() was given, as the engine took it.
  const opened = new WeakMap();
  // The requests this script answers for, each with its Load, from send() until the next open().
  const loads = new WeakMap();
  // The loads under way as the page sees them (sent, and not yet done): they fail when this realm's
  // document goes away, as the engine's do, also when their last events are on their way in turns,
  // which a document that is gone never runs.
  const loadsUnderWay = new Set();

  class Load {
    constructor(request, asked, settings) {
      this.request = request;
      this.asked = asked;
      Object.assign(this, settings);
      this.state = OPENED;
      this.sending = true;
      this.status = 0;
      this.statusText = '';
      this.url = '';
      this.headers = new Map();
      this.headerText = '';
      this.total = 0;
      this.failed = false;
      this.failure = null;
      // Nothing more is fetched, read or timed once stopped; the last events may still be on their way.
      this.stopped = false;
      this.ending = null;
      this.loading = false;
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
      return loads.get(this.request) === this && !this.stopped;
    }

    // Whether the request is under way as the page sees it: sent, and not yet done.
    underWay() {
      return loads.get(this.request) === this && (this.state === HEADERS_RECEIVED || this.state === LOADING ||
        (this.state === OPENED && this.sending));
    }

    answered() {
      return this.state >= HEADERS_RECEIVED && !this.failed;
    }

    fire(type, progress) {
      dispatch.call(this.request, progress ? progressEvent(type, progress) : new Event(type));
    }

    progress() {
      const total = this.total;
      return { lengthComputable: total > 0 && this.received <= total, loaded: this.received, total };
    }

    mimeType() {
      return this.override ?? parseMime(this.headers.get('content-type') ?? '');
    }

    // As send() does for an asynchronous request: loadstart before anything is fetched, then the
    // request, unless a listener of loadstart opened or aborted it.
    send() {
      loadsUnderWay.add(this);
      this.sentAt = performance.now();
      this.timedAtSend = this.timeout > 0;
      this.fire('loadstart', { lengthComputable: false, loaded: 0, total: 0 });
      if (!this.current() || !this.sending) return;
      this.armTimeout();
      const init = {
        headers: this.asked.headers,
        credentials: this.withCredentials ? 'include' : 'same-origin',
        signal: this.controller.signal,
      };
      streamingFetch(this.asked.url, init).then((response) => this.read(response)).catch(() => this.fail('error'));
    }

    async read(response) {
      if (!this.current()) return;
      this.status = response.status;
      this.statusText = response.statusText;
      this.url = response.url;
      // As the engine writes them: names in lower case, in order, one line each.
      this.headers = new Map(response.headers);
      this.headerText = [...this.headers].map(([name, value]) => `${name}: ${value}\r\n`).join('');
      const announced = announcedLength(this.headers.get('content-length'));
      this.total = announced ?? 0;
      this.state = HEADERS_RECEIVED;
      this.fire('readystatechange');
      const reader = response.body?.getReader();
      // The engine knows the length of every body of the program's schemes from its response, also of
      // a short plain answer that announces none (a 404): such a body is read to its end before any of
      // it is told, so that its progress counts that length.
      const held = announced === null ? [] : null;
      while (reader) {
        if (!this.current()) return;
        const { done, value } = await reader.read();
        if (!this.current()) return;
        if (done) break;
        if (held) held.push(value);
        else this.take(value);
      }
      if (held) {
        this.total = held.reduce((sum, piece) => sum + piece.byteLength, 0);
        for (const piece of held) this.take(piece);
      }
      if (this.received < this.total) throw loadFailed();
      await this.finish();
    }

    // False when the time-out has run out, which then ends the load.
    inTime() {
      if (performance.now() < this.deadline) return true;
      this.fail('timeout');
      return false;
    }

    take(piece) {
      if (!this.inTime()) return;
      const first = !this.loading;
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
      this.loading = true;
      const essence = this.mimeType()?.essence ?? '';
      if (this.responseType === 'text' || (this.responseType === '' && !isXml(essence))) {
        this.decoder = new TextDecoder(textEncoding(first, this.override, parseMime(this.headers.get('content-type') ?? '')));
      } else if (this.responseType === 'blob') {
        this.gatherer = new BlobGatherer();
      } else {
        this.joiner = new Joiner(this.total);
      }
    }

    // The engine tells the loading state and the progress together, each as an event of its own; what
    // is told is what had come by then, and only while the page has not ended the request meanwhile.
    tell(now) {
      this.toldAt = now;
      this.told = this.received;
      const progress = this.progress();
      const loading = () => loads.get(this.request) === this && (this.state === HEADERS_RECEIVED || this.state === LOADING);
      inTurns([
        () => {
          if (!loading()) return;
          this.state = LOADING;
          this.fire('readystatechange');
        },
        () => loading() && this.fire('progress', progress),
      ]);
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
        const body = this.gatherer ? this.gatherer.blob() : this.joiner ? this.joiner.bytes() : new Uint8Array(0);
        this.dropBody();
        const read = await engineRead(body, mimeType, this.responseType);
        if (!this.current()) return;
        this.text = read.text;
        this.result = this.responseType === '' ? undefined : read.response;
        this.document = read.document;
      }
      this.stop();
      const told = this.told;
      this.end(() => {}, [
        () => this.received > told && this.fire('progress', this.progress()),
        () => this.fire('readystatechange'),
        () => this.fire('load', this.progress()),
        () => this.fire('loadend', this.progress()),
      ]);
    }

    // Nothing more is fetched, read or timed.
    stop() {
      this.stopped = true;
      clearTimeout(this.timer);
      this.controller.abort();
    }

    // Fires the last events in turns (see inTurns); the first turn makes the request done, so that
    // the page sees the new state with its events. A step runs only while the page has neither opened
    // the object anew nor aborted it, or ended it otherwise, since.
    end(settle, steps, atOnce = false) {
      const ending = {};
      this.ending = ending;
      const run = steps.map((step, index) => () => {
        if (loads.get(this.request) !== this || this.ending !== ending) return false;
        if (index === 0) {
          this.state = DONE;
          this.sending = false;
          loadsUnderWay.delete(this);
          settle();
        } else if (this.state !== DONE) {
          return false;
        }
        step();
        return true;
      });
      if (atOnce) {
        run.every((step) => step());
      } else {
        inTurns(run);
      }
    }

    // Ends with an error, an abort or a time-out: what was read is let go, and the page sees the
    // engine's events for it. An abort, which the page asks for itself, fires them at once; the others
    // come as the engine's do, in turns.
    fail(kind, atOnce = false) {
      // Once stopped, only the page itself ends the request otherwise: what the stopping cut short
      // (the fetch it aborted) tells nothing.
      if (!this.underWay() || (this.stopped && !atOnce)) return;
      this.stop();
      const last = this.progress();
      // An abort or a time-out first tells what came since the last progress, as the engine's does; an
      // error does not.
      const lastTold = kind !== 'error' && this.received > this.told;
      const none = { lengthComputable: false, loaded: 0, total: 0 };
      this.end(() => {
        this.failed = true;
        this.failure = kind;
        this.dropBody();
      }, [
        () => lastTold && this.fire('progress', last),
        () => this.fire('readystatechange'),
        () => this.fire(kind, none),
        () => this.fire('loadend', none),
      ], atOnce);
    }

    // As the engine does: a request sent without a time-out gets none later, and for one sent with a
    // time-out a changed one counts from the sending (0 counts as 60 s). Every piece that comes checks
    // it too, so that a time-out that has run out ends the load before it ends by itself.
    armTimeout() {
      clearTimeout(this.timer);
      if (this.timedAtSend) {
        this.deadline = this.sentAt + (this.timeout || 60000);
        this.timer = setTimeout(() => this.fail('timeout'), Math.max(0, this.deadline - performance.now()));
      }
    }

    // The text the page sees: none until the body is loading, and none of a failed request.
    visibleText() {
      return this.failed || this.state < LOADING ? '' : this.text;
    }

    response() {
      if (this.responseType === '' || this.responseType === 'text') return this.visibleText();
      if (this.failed || this.state !== DONE) return null;
      if (this.result === undefined) this.result = this.finalResponse();
      return this.result;
    }

    finalResponse() {
      if (this.gatherer) {
        // Without an overriding type, the engine gives a blob of a game file the bare type.
        const blob = this.gatherer.blob(this.override ? writeMime(this.override) : this.mimeType()?.essence ?? '');
        this.gatherer = null;
        return blob;
      }
      const bytes = this.joiner ? this.joiner.bytes() : new Uint8Array(0);
      this.joiner = null;
      switch (this.responseType) {
        case 'arraybuffer':
          return bytes.buffer;
        case 'json':
          try {
            return JSON.parse(new TextDecoder(textEncoding(bytes, this.override, null)).decode(bytes));
          } catch {
            return null;
          }
        default:
          return null;
      }
    }
  }

  // Whether this script answers for the request that send() is about to make.
  const answeredHere = (asked, body) =>
    asked !== undefined && asked.async && asked.own && asked.method === 'GET' && (body === undefined || body === null);

  const members = {
    open: {
      value(...args) {
        const load = loads.get(this);
        call('open', this, args);
        loads.delete(this);
        if (load) {
          load.stop();
          loadsUnderWay.delete(load);
        }
        let address = null;
        try {
          address = new URL(String(args[1]), document.baseURI);
        } catch {
          // The engine took it; it is then no address of the program's own.
        }
        const noCredentials = (value) => value === undefined || value === null || String(value) === '';
        opened.set(this, {
          method: String(args[0]).toUpperCase(),
          url: address?.href,
          async: args.length < 3 || Boolean(args[2]),
          // A user name or password, also an empty one, leaves the address as it is.
          own: address !== null && isOwn(address.href) && address.username === '' && address.password === '' &&
            noCredentials(args[3]) && noCredentials(args[4]),
          headers: [],
          override: null,
        });
        // The engine's object was opened all along: the state the page saw changes only here.
        if (load && load.state !== OPENED) load.fire('readystatechange');
      },
    },
    setRequestHeader: {
      value(...args) {
        if (loads.has(this)) throw invalidState('Setting a request header');
        call('setRequestHeader', this, args);
        opened.get(this)?.headers.push([String(args[0]), String(args[1])]);
      },
    },
    overrideMimeType: {
      value(...args) {
        const load = loads.get(this);
        if (load && (load.state === LOADING || load.state === DONE)) throw invalidState('Overriding the MIME type');
        call('overrideMimeType', this, args);
        if (load) load.override = overridingMime(args[0]);
        else if (opened.has(this)) opened.get(this).override = overridingMime(args[0]);
      },
    },
    send: {
      value(...args) {
        if (loads.has(this)) throw invalidState('Sending');
        const asked = opened.get(this);
        if (!answeredHere(asked, args[0])) {
          if (asked?.own && !asked.async) call('setRequestHeader', this, blockedReaderHeader);
          return call('send', this, args);
        }
        const load = new Load(this, asked, {
          responseType: get('responseType', this),
          override: asked.override,
          timeout: get('timeout', this),
          withCredentials: get('withCredentials', this),
        });
        loads.set(this, load);
        load.send();
        return undefined;
      },
    },
    abort: {
      value(...args) {
        const load = loads.get(this);
        if (!load) return call('abort', this, args);
        load.fail('abort', true);
        // Aborted or done, the request stands unsent, without events.
        if (loads.get(this) === load && load.state === DONE) {
          load.stop();
          load.ending = null;
          load.state = UNSENT;
          load.failed = true;
          load.failure = 'abort';
        }
        return undefined;
      },
    },
    getResponseHeader: {
      value(...args) {
        const load = loads.get(this);
        if (!load) return call('getResponseHeader', this, args);
        return load.answered() ? load.headers.get(String(args[0]).toLowerCase()) ?? null : null;
      },
    },
    getAllResponseHeaders: {
      value(...args) {
        const load = loads.get(this);
        if (!load) return call('getAllResponseHeaders', this, args);
        return load.answered() ? load.headerText : '';
      },
    },
  };

  // A member answered by the load while there is one, else the engine's.
  const answered = (name, answer) => ({
    get() {
      const load = loads.get(this);
      return load ? answer(load) : get(name, this);
    },
  });
  Object.assign(members, {
    readyState: answered('readyState', (load) => load.state),
    status: answered('status', (load) => (load.answered() ? load.status : 0)),
    statusText: answered('statusText', (load) => (load.answered() ? load.statusText : '')),
    // The engine keeps the address of an answer it had when the request is aborted, not when it failed.
    responseURL: answered('responseURL', (load) => (load.failed && load.failure !== 'abort' ? '' : load.url)),
    response: answered('response', (load) => load.response()),
    responseText: answered('responseText', (load) => {
      if (load.responseType !== '' && load.responseType !== 'text') throw invalidState('Reading responseText');
      return load.visibleText();
    }),
    responseXML: answered('responseXML', (load) => {
      if (load.responseType !== '' && load.responseType !== 'document') throw invalidState('Reading responseXML');
      return load.failed ? null : load.document;
    }),
  });
  // The settings the request was sent with are kept by the load; one that may still change goes to the
  // engine's object too, which keeps it for the next request, as the engine does across open().
  const setting = (name, set) => ({
    ...answered(name, (load) => load[name]),
    set(value) {
      const load = loads.get(this);
      if (load) set(load, value);
      else engine[name].set.call(this, value);
    },
  });
  Object.assign(members, {
    responseType: setting('responseType', (load, value) => {
      if (load.state === LOADING || load.state === DONE) throw invalidState('Setting responseType');
      if (RESPONSE_TYPES.has(String(value))) load.responseType = String(value);
      engine.responseType.set.call(load.request, value);
    }),
    timeout: setting('timeout', (load, value) => {
      engine.timeout.set.call(load.request, value);
      load.timeout = get('timeout', load.request);
      if (!load.stopped) load.armTimeout();
    }),
    withCredentials: setting('withCredentials', (load, value) => {
      if (load.state !== UNSENT) throw invalidState('Setting withCredentials');
      engine.withCredentials.set.call(load.request, value);
      load.withCredentials = get('withCredentials', load.request);
    }),
  });
  for (const [name, implementation] of Object.entries(members)) replace(prototype, name, implementation);

  // A frame removed mid-load ends its requests with an error, as the engine does: its fetches end
  // with the frame, and nothing of them would ever come.
  addEventListener('pagehide', () => {
    for (const load of [...loadsUnderWay]) load.fail('error', true);
  });
}
