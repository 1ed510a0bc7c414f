#pragma once

#include "lan/websocket/hub_stream.hpp"

#include <boost/beast/websocket/stream.hpp>

namespace tvl::lan {

// The WebSocket connection of one hub peer.
using HubWebSocket = boost::beast::websocket::stream<HubStream>;

}  // namespace tvl::lan
