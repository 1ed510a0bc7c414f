// The page's side of the command bridge, in the top frame's main world:
// window.__TVL_IPC__.invoke(command, args) hands the call to the relay (bridge_relay.js) through a DOM
// event and settles its promise from the relay's answer. The page cannot reach the bridge's message
// handler itself: that lives in an isolated world, so that only the relay, which adds the address of the
// top-level page, can call commands. Raw bytes travel as base64 because only strings cross between
// script worlds.
(() => {
  if (Object.prototype.hasOwnProperty.call(window, '__TVL_IPC__')) return;
  const pending = new Map();
  let lastId = 0;
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  document.addEventListener('__tvl_ipc_reply', (event) => {
    if (typeof event.detail !== 'string') return;
    const reply = JSON.parse(event.detail);
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(JSON.parse(reply.value));
    else entry.reject(new Error(reply.error));
  });
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    const call = { id: ++lastId, cmd: String(command) };
    if (args instanceof ArrayBuffer) call.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) call.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else call.args = args === undefined ? {} : args;
    let detail;
    try {
      detail = JSON.stringify(call);
    } catch (error) {
      reject(error);
      return;
    }
    pending.set(call.id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('__tvl_ipc_call', { detail }));
  });
  Object.defineProperty(window, '__TVL_IPC__', {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
})();
