#pragma once

#include "lan/beacon_protocol.hpp"
#include "lan/outgoing.hpp"
#include "platform/guarded.hpp"

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tvl::lan {

// The connected host page: its registration number and the sending end of its connection's queue.
struct HostRegistration {
    std::uint64_t host_id;
    OutgoingSender queue;
};

// Everything in a hosted room that changes, always used under Room::room_state.
struct RoomState {
    // The game information the host page last sent under "beacon"; beacons go out only while it is set.
    std::optional<nlohmann::json> beacon_info;
    // The connected remote players by client id.
    std::unordered_map<std::uint32_t, OutgoingSender> clients;
    std::optional<HostRegistration> host;
    // The last host_id handed out; each host connection that registers takes the next value.
    std::uint64_t host_generation = 0;
    // Remote players admitted by the handshake check whose connection has not registered yet.
    std::uint64_t pending = 0;
    std::uint32_t next_client_id = 0;
    // Whether the room takes connections and sends beacons; once false, it stays false.
    bool open = false;
    // A host connection is in its handshake.
    bool host_claimed = false;
};

// The empty state every room starts from; the hosting command opens it and sets next_client_id to 1.
RoomState new_room();

// A hosted game's hub state, shared by the hosting, its two tasks and every hub connection. The room,
// and with it the beacon socket, lives until the last of them lets go. Its connections and tasks use it
// on the network thread, but the hosting is shut down on whichever thread lets go of it (the main
// thread when the program ends), so its state is used under a lock.
struct Room {
    Room(std::string token, boost::asio::ip::udp::socket beacon_socket, RoomState state, std::uint16_t port)
        : token(std::move(token)), beacon_socket(std::move(beacon_socket)), room_state(std::move(state)), port(port) {}

    const std::string token;
    // Bound to 0.0.0.0 on a port the system chose, broadcast allowed, non-blocking; it sends every beacon.
    boost::asio::ip::udp::socket beacon_socket;
    platform::Guarded<RoomState> room_state;
    // The hub's TCP port.
    const std::uint16_t port;
    const std::uint16_t beacon_port = BEACON_PORT;
};

}  // namespace tvl::lan
