#pragma once

#include "lan/websocket/hub_stream.hpp"

#include <boost/beast/websocket/stream.hpp>

#include <cstddef>

namespace tvl::lan {

// The WebSocket connection of one hub peer.
using HubWebSocket = boost::beast::websocket::stream<HubStream>;

// The largest message, and the largest frame payload, accepted from a peer.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 65'536;

}  // namespace tvl::lan
