#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace tvl::lan {

class HandshakeSlot;
struct Room;

// Limit on the whole WebSocket handshake of a hub connection.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};
// Pause of accept_loop after a failed accept.
inline constexpr std::chrono::milliseconds ACCEPT_ERROR_PAUSE{100};

// The hub's listener task: accepts connections until aborted and serves each in a detached task of its
// own. A connection over its address's bound on handshakes in progress is closed at once; while every
// place for a handshake is taken, the one that has waited longest is closed to make room. Closes the
// listener when it ends.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<Room> room);

// One hub connection from the accept to the closing of its socket: the handshake with its check, the
// registration as host page or remote player, the connection loop and the clean-up in the room. The
// handshake's slot is given back once the handshake ends; told to give way before, the handshake fails
// and the connection ends.
boost::asio::awaitable<void> hub_connection(boost::asio::ip::tcp::socket stream, boost::asio::ip::tcp::endpoint peer,
                                            HandshakeSlot handshake_slot, std::shared_ptr<Room> room);

}  // namespace tvl::lan
