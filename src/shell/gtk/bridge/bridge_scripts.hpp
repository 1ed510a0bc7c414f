#pragma once

namespace tvl::shell::gtk {

// The isolated script world that holds the command bridge's message handler: pages and their frames
// cannot reach it, only the relay script (bridge_relay.js), which the page's side of the bridge
// (page_bridge.js) talks to through DOM events.
inline constexpr const char* BRIDGE_WORLD = "tvl-bridge";
inline constexpr const char* BRIDGE_HANDLER = "tvl";

}  // namespace tvl::shell::gtk
