#include "shell/gtk/whole_body_script.hpp"

#include <nlohmann/json.hpp>

namespace tvl::shell::gtk {
namespace {

constexpr std::string_view SCRIPT = R"JS((() => {
  const ownProtocols = new Set(OWN_PROTOCOLS);
  const isOwn = (response) => {
    try {
      return ownProtocols.has(new URL(response.url).protocol);
    } catch {
      return false;
    }
  };
  const readJoined = async (body) => {
    const reader = body.getReader();
    const chunks = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      length += value.byteLength;
    }
    const joined = new Uint8Array(length);
    let offset = 0;
    for (const chunk of chunks) {
      joined.set(chunk, offset);
      offset += chunk.byteLength;
    }
    return joined;
  };
  for (const name of ['arrayBuffer', 'blob', 'bytes', 'json', 'text']) {
    const descriptor = Object.getOwnPropertyDescriptor(Response.prototype, name);
    if (!descriptor || typeof descriptor.value !== 'function') continue;
    const engineMethod = descriptor.value;
    const method = {
      [name](...args) {
        // Anything the engine would refuse or answer at once is left to the engine.
        if (!(this instanceof Response) || !isOwn(this) || this.bodyUsed || this.body === null || this.body.locked) {
          return engineMethod.apply(this, args);
        }
        return readJoined(this.body).then((joined) =>
          engineMethod.apply(new Response(joined, { headers: this.headers }), args));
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
