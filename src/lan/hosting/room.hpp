#pragma once

#include "lan/discovery/beacon_protocol.hpp"
#include "lan/websocket/send_queue.hpp"
#include "platform/guarded.hpp"

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tvl::lan {

// At most this many remote players are admitted or connected at once.
inline constexpr std::uint64_t MAX_PLAYERS = 16;

// What a hub connection turned out to be; none until the handshake check admits it.
enum class HubRole { none, host, player };

struct Room;
struct RoomState;

// A place in a room that the handshake check reserved for a connection: the host slot or a player's
// place. Registering the connection takes it (Room::register_host, Room::join); a place that was never
// taken is given back when it is let go, so that a handshake that fails or runs out of time frees it.
// Whoever holds a reservation keeps its room alive.
class RoomReservation {
public:
    RoomReservation() = default;
    RoomReservation(RoomReservation&& other) noexcept;
    RoomReservation& operator=(RoomReservation&& other) noexcept;
    ~RoomReservation();

    // host or player while the place is held, none otherwise.
    HubRole role() const { return role_; }

private:
    friend struct Room;
    RoomReservation(Room& room, HubRole role) : room_(&room), role_(role) {}
    // Gives the place back in the state of its room, which the caller has locked.
    void give_back(RoomState& state);

    Room* room_ = nullptr;
    HubRole role_ = HubRole::none;
};

// The connected host page: its registration number and the sending end of its connection's queue.
struct HostRegistration {
    std::uint64_t host_id;
    SendQueueSender queue;
};

// Everything in a hosted room that changes, always used under Room::room_state.
struct RoomState {
    // The game information the host page last sent under "beacon"; beacons go out only while it is set.
    std::optional<nlohmann::json> beacon_info;
    // The connected remote players by player id.
    std::unordered_map<std::uint32_t, SendQueueSender> players;
    std::optional<HostRegistration> host;
    // The last host_id handed out; each host connection that registers takes the next value.
    std::uint64_t host_generation = 0;
    // Remote players admitted by the handshake check whose connection has not registered yet.
    std::uint64_t pending = 0;
    // The id the next player to join takes, unless a connected player still holds it; players are
    // numbered from 1.
    std::uint32_t next_player_id = 1;
    // Whether the room takes connections and sends beacons; once false, it stays false.
    bool open = false;
    // A host connection is in its handshake.
    bool host_claimed = false;
};

// The empty, closed state every room starts from; the hosting command opens it.
RoomState new_room();

// A hosted game's hub state, shared by the hosting, its two tasks and every hub connection. The room,
// and with it the beacon socket, lives until the last of them lets go. Its connections and tasks use it
// on the network thread, but the hosting is shut down on whichever thread lets go of it (the main
// thread when the program ends), so its state is used under a lock.
struct Room {
    Room(std::string token, boost::asio::ip::udp::socket beacon_socket, RoomState state, std::uint16_t port)
        : token(std::move(token)), beacon_socket(std::move(beacon_socket)), room_state(std::move(state)), port(port) {}

    // The host slot, while the room is open and has neither a host page nor one in its handshake; else
    // no place.
    RoomReservation reserve_host();
    // A player's place, while the room is open, has a host page and fewer than MAX_PLAYERS players
    // admitted or connected; else no place.
    RoomReservation reserve_player();

    // The host page that holds the host slot registers with its queue, unless the room has closed since;
    // gives its registration number.
    std::optional<std::uint64_t> register_host(RoomReservation place, SendQueueSender queue);
    // The host page with this registration number leaves, unless a newer one took its place: beacons stop
    // and every player is told the host left.
    void unregister_host(std::uint64_t host_id);

    // The player that holds a place joins with its queue while the room is open and has a host page;
    // gives its player id.
    std::optional<std::uint32_t> join(RoomReservation place, SendQueueSender queue);
    // The player leaves; true when it was still in the room (the hosting's shutdown removes every player).
    bool leave(std::uint32_t player_id);

    // Queues one message for the host page as a binary message; dropped when no host page is registered.
    // With a backlog, the message counts against it until it has been sent or dropped.
    void send_to_host(std::string message, const std::shared_ptr<SenderBacklog>& backlog = nullptr);
    // Queues the item for that player; dropped when the player is not connected or its connection is ending.
    void send_to_player(std::uint32_t player_id, QueuedItem item);

    // Closes the room for good: no more beacons or connections, and every connection is told the host left.
    void close();

    const std::string token;
    // Bound to 0.0.0.0 on a port the system chose, broadcast allowed, non-blocking; it sends every beacon.
    boost::asio::ip::udp::socket beacon_socket;
    platform::Guarded<RoomState> room_state;
    // The hub's TCP port.
    const std::uint16_t port;
    const std::uint16_t beacon_port = BEACON_PORT;
};

}  // namespace tvl::lan
