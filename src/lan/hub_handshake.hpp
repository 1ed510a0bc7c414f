#pragma once

#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::lan {

struct Room;

// At most this many remote players are admitted or connected at once.
inline constexpr std::uint64_t MAX_CLIENTS = 16;

// What a hub connection turned out to be; none until the handshake check admits it.
enum class HubRole { none, host, client };

// The handshake check of every hub connection, made once the WebSocket server has read a valid upgrade
// request and before it answers. Admits the local host page on /hub with the room's token and remote
// players on /net, reserving the host slot or a client place in the room and writing the role; gives
// the server's prepared response back unchanged then. Otherwise gives a refusal (403, 409, 503 or 404)
// with "connection: close", "content-length: 0" and no body, and leaves role and room as they were.
boost::beast::websocket::response_type check_hub_request(const boost::beast::websocket::request_type& request,
                                                         boost::beast::websocket::response_type prepared,
                                                         Room& room, std::string_view peer_text, HubRole& role);

// One key or value of a query: "+" becomes a blank, then "%" with two hexadecimal digits becomes that
// byte (any other "%" stays), and the result is read as UTF-8 with ill-formed sequences replaced.
std::string decode_query_component(std::string_view component);

}  // namespace tvl::lan
