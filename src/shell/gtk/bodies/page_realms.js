// What the body scripts (whole_body.js, fetch_body.js, xhr_body.js) need to stand in for the engine's
// own functions in every realm of a page: the top document and each of its same-origin frames has its
// own copy of every script, but a page may take a function from one realm and call it on an object of
// another (an "untouched" XMLHttpRequest.prototype.open taken from a blank frame, a frame's fetch
// called on the top window). The engine answers such a call as the object's own realm would, so a
// function put in place here hands every call to the implementation of the realm that made the object
// it is called on, found through the object's prototypes in a table shared by every realm of the page;
// an object of no realm with these scripts gets the engine's own function. The functions put in place
// show the engine's source text, name and length, so that a page that checks for native functions
// finds them.
() => {
  const KIT = Symbol.for('tvl.page-realms');
  const hasOwn = Object.prototype.hasOwnProperty;
  const { defineProperty, getOwnPropertyDescriptor, getPrototypeOf } = Object;

  // The table of the highest window of this page that this realm reaches: same-origin windows share
  // it, windows of other origins are passed over.
  const reachableKit = () => {
    let found = null;
    for (let view = window; ; view = view.parent) {
      try {
        if (hasOwn.call(view, KIT)) found = view[KIT];
      } catch {
        // A window of another origin.
      }
      if (view.parent === view) return found;
    }
  };
  let kit = reachableKit();
  if (kit === null) {
    // Realm keys: a prototype of a realm, or a realm's window; each gives that realm's implementations
    // by name. Natives: each function put in place, with the engine's source text it shows.
    kit = Object.freeze({ realms: new WeakMap(), natives: new WeakMap() });
    defineProperty(window, KIT, { value: kit });
  }

  const engineToString = Function.prototype.toString;
  const toStringOwner = {
    toString() {
      const native = kit.natives.get(this);
      return native === undefined ? engineToString.call(this) : native;
    },
  };
  kit.natives.set(toStringOwner.toString, engineToString.call(engineToString));
  defineProperty(Function.prototype, 'toString', {
    ...getOwnPropertyDescriptor(Function.prototype, 'toString'), value: toStringOwner.toString,
  });

  const implementationOf = (object, name, kind) => {
    for (let level = object; level !== null && level !== undefined; level = getPrototypeOf(level)) {
      const realm = kit.realms.get(level);
      if (realm) return realm.get(name)?.[kind];
    }
    return undefined;
  };

  // The function that stands in place of `engine`, named and shown as it is.
  const standIn = (engine, made) => {
    defineProperty(made, 'length', { value: engine.length });
    kit.natives.set(made, engineToString.call(engine));
    return made;
  };

  // Puts `implementation` ({ value } for a method, { get, set } for an accessor) in place of the
  // member `name` of `target`, a prototype of this realm or its window, for objects of this realm.
  // `implementation` runs with the object as `this`; a member it leaves out stays the engine's.
  const replace = (target, name, implementation) => {
    if (!kit.realms.has(target)) kit.realms.set(target, new Map());
    kit.realms.get(target).set(name, implementation);
    const descriptor = getOwnPropertyDescriptor(target, name);
    const members = {};
    if (typeof descriptor.value === 'function') {
      const engine = descriptor.value;
      members.value = standIn(engine, {
        [name](...args) {
          return (implementationOf(this, name, 'value') ?? engine).apply(this, args);
        },
      }[name]);
    }
    if (descriptor.get) {
      const engine = descriptor.get;
      members.get = standIn(engine, getOwnPropertyDescriptor({
        get [name]() {
          return (implementationOf(this, name, 'get') ?? engine).call(this);
        },
      }, name).get);
    }
    if (descriptor.set) {
      const engine = descriptor.set;
      members.set = standIn(engine, getOwnPropertyDescriptor({
        set [name](value) {
          (implementationOf(this, name, 'set') ?? engine).call(this, value);
        },
      }, name).set);
    }
    defineProperty(target, name, { ...descriptor, ...members });
  };

  // Runs each step as its own listener of one message event that the engine dispatches, so that what
  // the page queues in one step (a resolved promise's callbacks) runs before the next step begins, as
  // between the engine's own events of one task: the page's handlers of events that a script
  // dispatches itself would otherwise see all of them before any such callback.
  const MOST_STEPS = 4;
  let turns = null;
  const inTurns = (steps) => {
    if (turns === null) {
      const channel = new MessageChannel();
      turns = { port: channel.port2, queued: [] };
      for (let step = 0; step < MOST_STEPS; step += 1) {
        channel.port1.addEventListener('message', () => {
          const queued = turns.queued[0];
          if (step === MOST_STEPS - 1) turns.queued.shift();
          queued[step]?.();
        });
      }
      channel.port1.start();
    }
    if (steps.length > MOST_STEPS) throw new RangeError(`at most ${MOST_STEPS} steps run in turns`);
    turns.queued.push(steps);
    turns.port.postMessage(null);
  };

  return { replace, inTurns };
}
