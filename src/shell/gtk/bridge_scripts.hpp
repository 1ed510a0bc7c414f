#pragma once

#include <string_view>

namespace tvl::shell::gtk {

// The isolated script world that holds the command bridge's message handler: pages and their frames
// cannot reach it, only the relay script below.
inline constexpr const char* BRIDGE_WORLD = "tvl-bridge";
inline constexpr const char* BRIDGE_HANDLER = "tvl";

// Page side, in the top frame's main world: window.__TVL_IPC__.invoke(command, args) hands the call to
// the relay through a DOM event and settles its promise from the relay's answer. Raw bytes travel as
// base64 because only strings cross between script worlds.
inline constexpr std::string_view PAGE_BRIDGE_SCRIPT = R"JS((() => {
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
)JS";

// Relay, in the isolated world of the top frame only: forwards each call with the address of the
// top-level page, which the page cannot forge from here, and hands the answer back.
inline constexpr std::string_view RELAY_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.tvl;
  document.addEventListener('__tvl_ipc_call', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(event.detail).id;
    } catch (error) {
      return;
    }
    const answer = (reply) => {
      document.dispatchEvent(new CustomEvent('__tvl_ipc_reply', { detail: JSON.stringify(reply) }));
    };
    handler.postMessage(JSON.stringify([location.href, event.detail])).then(
      (value) => answer({ id, ok: true, value }),
      (error) => answer({ id, ok: false, error: error && error.message !== undefined ? error.message : String(error) }));
  });
})();
)JS";

}  // namespace tvl::shell::gtk
