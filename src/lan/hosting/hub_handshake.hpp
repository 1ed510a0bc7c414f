#pragma once

#include "lan/hosting/room.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include <string>
#include <string_view>

namespace tvl::lan {

// The handshake check of every hub connection, made once the WebSocket server has read a valid upgrade
// request and before it answers. Admits the local host page on /hub with the room's token and remote
// players on /net, reserving the host slot or a player's place in the room into `place`; gives the
// server's prepared response back unchanged then. Otherwise gives a refusal (403, 409, 503 or 404) with
// "connection: close", "content-length: 0" and no body, and leaves `place` and the room as they were.
boost::beast::websocket::response_type check_hub_request(const boost::beast::websocket::request_type& request,
                                                         boost::beast::websocket::response_type prepared,
                                                         Room& room, std::string_view peer_text,
                                                         RoomReservation& place);

// One key or value of a query: "+" becomes a blank, then "%" with two hexadecimal digits becomes that
// byte (any other "%" stays), and the result is read as UTF-8 with ill-formed sequences replaced.
std::string decode_query_component(std::string_view component);

}  // namespace tvl::lan
