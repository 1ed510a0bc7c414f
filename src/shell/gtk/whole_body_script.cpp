#include "shell/gtk/whole_body_script.hpp"

#include <nlohmann/json.hpp>

namespace tvl::shell::gtk {
namespace {

constexpr std::string_view SCRIPT = R"JS((() => {
  const ownProtocols = new Set(OWN_PROTOCOLS);
  const STREAMED_FROM_BYTES = 4 * 1024 * 1024;
  const isOwn = (response) => {
    try {
      return ownProtocols.has(new URL(response.url).protocol);
    } catch {
      return false;
    }
  };
  // Into one buffer of the announced length as the pieces come, so that none of them is kept; a body
  // that turns out longer than announced is gathered and joined at its end.
  const readJoined = async (response) => {
    const reader = response.body.getReader();
    const announced = Number(response.headers.get('Content-Length') ?? NaN);
    const joined = new Uint8Array(Number.isSafeInteger(announced) && announced >= 0 ? announced : 0);
    let filled = 0;
    const beyond = [];
    let beyondLength = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (beyond.length === 0 && filled + value.byteLength <= joined.byteLength) {
        joined.set(value, filled);
        filled += value.byteLength;
      } else {
        beyond.push(value);
        beyondLength += value.byteLength;
      }
    }
    if (beyond.length === 0) return filled === joined.byteLength ? joined : joined.slice(0, filled);
    const whole = new Uint8Array(filled + beyondLength);
    whole.set(joined.subarray(0, filled));
    let offset = filled;
    for (const piece of beyond) {
      whole.set(piece, offset);
      offset += piece.byteLength;
    }
    return whole;
  };
  // Bytes are handed over as they are; a typed or decoded result is the engine's own, from a response
  // of one piece.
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
        // Anything the engine would refuse or answer at once is left to the engine.
        // So is a small body, whose few pieces cost the engine little.
        if (!(this instanceof Response) || !isOwn(this) || this.bodyUsed || this.body === null || this.body.locked ||
            Number(this.headers.get('Content-Length') ?? Infinity) < STREAMED_FROM_BYTES) {
          return engineMethod.apply(this, args);
        }
        return readJoined(this).then((joined) => (finish[name]
          ? finish[name](joined)
          : engineMethod.apply(new Response(joined, { headers: this.headers }), args)));
      },
    }[name];
    Object.defineProperty(Response.prototype, name, { ...descriptor, value: method });
  }
})();
)JS";

}  // namespace

std::string whole_body_script(const std::vector<std::string_view>& schemes) {
    nlohmann::json protocols = nlohmann::json::array();
    for (const std::string_view scheme : schemes) {
        protocols.push_back(std::string(scheme) + ":");
    }
    std::string script(SCRIPT);
    const std::string placeholder = "OWN_PROTOCOLS";
    script.replace(script.find(placeholder), placeholder.size(), protocols.dump());
    return script;
}

}  // namespace tvl::shell::gtk
