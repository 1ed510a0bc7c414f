/*
 * Keeps a room's places and registrations consistent under the room_state lock. A connection first
 * reserves: reserve_host sets host_claimed and reserve_player counts one more pending player. It
 * then registers with register_host or join, which take the reservation by value and give it back
 * under their own lock before checking that the room is still open. A reservation that is let go
 * without registering gives itself back in its destructor. close and unregister_host tell the
 * players the host left by putting host_left_close on their queues.
 */
#include "lan/hosting/room.hpp"

#include "lan/websocket/frame_format.hpp"

#include <utility>

namespace tvl::lan {
namespace {

// The next player id that no connected player holds; ids wrap after 2^32 registrations.
std::uint32_t take_player_id(RoomState& state) {
    // With next_player_id 5 and players holding 5 and 6, this tries 5, then 6, and returns 7,
    // leaving next_player_id at 8. The loop ends because at most MAX_PLAYERS ids are held.
    std::uint32_t id = state.next_player_id++;
    while (state.players.contains(id)) {
        id = state.next_player_id++;
    }
    return id;
}

}  // namespace

RoomState new_room() { return RoomState{}; }

RoomReservation::RoomReservation(RoomReservation&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)), role_(std::exchange(other.role_, HubRole::none)) {}

RoomReservation& RoomReservation::operator=(RoomReservation&& other) noexcept {
    if (this != &other) {
        // `former` takes this object's old place, and its destructor gives that place back at the
        // end of the block, after this object has taken the other's.
        RoomReservation former(std::move(*this));
        room_ = std::exchange(other.room_, nullptr);
        role_ = std::exchange(other.role_, HubRole::none);
    }
    return *this;
}

RoomReservation::~RoomReservation() {
    if (room_) {
        // This takes the lock itself. register_host and join call give_back under their own lock
        // instead, which clears room_, so this branch is skipped for them.
        give_back(*room_->room_state.lock());
    }
}

void RoomReservation::give_back(RoomState& state) {
    if (role_ == HubRole::host) {
        state.host_claimed = false;
    } else if (role_ == HubRole::player) {
        --state.pending;
    }
    // Clearing room_ makes each place be given back at most once.
    room_ = nullptr;
    role_ = HubRole::none;
}

RoomReservation Room::reserve_host() {
    const auto state = room_state.lock();
    if (!state->open || state->host || state->host_claimed) {
        return {};
    }
    state->host_claimed = true;
    return RoomReservation(*this, HubRole::host);
}

RoomReservation Room::reserve_player() {
    const auto state = room_state.lock();
    // Admitted and connected players count together: with 3 pending and 13 connected, 3 + 13 = 16
    // reaches MAX_PLAYERS and the place is refused.
    if (!state->open || !state->host || state->pending + state->players.size() >= MAX_PLAYERS) {
        return {};
    }
    ++state->pending;
    return RoomReservation(*this, HubRole::player);
}

std::optional<std::uint64_t> Room::register_host(RoomReservation place, SendQueueSender queue) {
    const auto state = room_state.lock();
    // The place is given back before the open check, so the claim is freed even when registration
    // is refused.
    place.give_back(*state);
    if (!state->open) {
        return std::nullopt;
    }
    // Pre-increment numbers hosts from 1; the number lets unregister_host tell a stale host page
    // from the current one.
    const std::uint64_t host_id = ++state->host_generation;
    state->host = HostRegistration{host_id, std::move(queue)};
    return host_id;
}

void Room::unregister_host(std::uint64_t host_id) {
    const auto state = room_state.lock();
    // A former host page leaving after a newer one registered changes nothing.
    if (!state->host || state->host->host_id != host_id) {
        return;
    }
    state->host.reset();
    state->beacon_info.reset();
    for (const auto& [player_id, queue] : state->players) {
        queue.put(host_left_close());
    }
}

std::optional<std::uint32_t> Room::join(RoomReservation place, SendQueueSender queue) {
    const auto state = room_state.lock();
    place.give_back(*state);
    if (!state->open || !state->host) {
        return std::nullopt;
    }
    const std::uint32_t id = take_player_id(*state);
    state->players.emplace(id, std::move(queue));
    return id;
}

// Returns false when close has already taken every player out.
bool Room::leave(std::uint32_t player_id) { return room_state.lock()->players.erase(player_id) > 0; }

void Room::send_to_host(std::string message, const std::shared_ptr<SenderBacklog>& backlog) {
    const std::size_t size = message.size();
    // The message and its backlog share are built before locking; with no host page, `queued` is
    // dropped at the end of the function.
    QueuedMessage queued{MessageKind::binary, std::make_shared<const std::string>(std::move(message)), 0,
                           BacklogShare(backlog, size)};
    const auto state = room_state.lock();
    if (state->host) {
        state->host->queue.put(std::move(queued));
    }
}

void Room::send_to_player(std::uint32_t player_id, QueuedItem item) {
    const auto state = room_state.lock();
    if (const auto player = state->players.find(player_id); player != state->players.end()) {
        player->second.put(std::move(item));
    }
}

void Room::close() {
    const auto state = room_state.lock();
    state->open = false;
    state->beacon_info.reset();
    // The senders leave the room here and are released at the end of this section.
    const auto players = std::exchange(state->players, {});
    for (const auto& [player_id, queue] : players) {
        queue.put(host_left_close());
    }
    // The exchange also clears the host, so a later unregister_host or send_to_host finds none.
    if (const auto host = std::exchange(state->host, std::nullopt)) {
        host->queue.put(host_left_close());
    }
}

}  // namespace tvl::lan
