/*
 * Reads the host page's binary commands and queues the resulting messages for players, and builds
 * the binary events sent back to the host page. Integers on the wire are big-endian.
 * route_host_message reads the kind byte and the player id and passes Room::send_to_player a
 * message that views the shared frame at an offset. make_relay_message copies only text that is
 * not valid UTF-8. update_beacon_info stores the game information under the room lock.
 */
#include "lan/hosting/host_protocol.hpp"

#include "lan/hosting/beacon.hpp"
#include "lan/hosting/room.hpp"
#include "text/json_text.hpp"
#include "text/utf8_text.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace tvl::lan {
namespace {

// The host command's fixed part before the close reason: kind, player id and close code.
constexpr std::size_t CLOSE_PLAYER_MIN_BYTES = 7;
// Where a multicast's list of player ids begins: after the kind, the message kind and the count.
constexpr std::size_t MULTICAST_IDS_OFFSET = 3;
constexpr std::size_t PLAYER_ID_BYTES = 4;

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Big-endian: bytes 00 00 01 02 give 258.
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

void route_multicast(Room& room, const std::shared_ptr<const std::string>& frame) {
    const std::string_view bytes = *frame;
    // A frame 05 03 02 followed by two ids puts the payload at 3 + 4 x 2 = 11.
    const std::size_t count = static_cast<std::uint8_t>(bytes[2]);
    const std::size_t payload_at = MULTICAST_IDS_OFFSET + PLAYER_ID_BYTES * count;
    const MessageKind kind = static_cast<std::uint8_t>(bytes[1]) == static_cast<std::uint8_t>(HostCommand::send_binary)
                                 ? MessageKind::binary
                                 : MessageKind::text;
    // min keeps the offset inside the frame when the count claims more ids than were sent; the
    // payload is then empty.
    const QueuedMessage message = make_relay_message(frame, std::min(payload_at, bytes.size()), kind);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t id_at = MULTICAST_IDS_OFFSET + PLAYER_ID_BYTES * k;
        // A frame cut short among its ids stops delivery there; ids read before that point still
        // get the message.
        if (bytes.size() < id_at + PLAYER_ID_BYTES) {
            return;
        }
        room.send_to_player(read_u32(bytes, id_at), message);
    }
}

}  // namespace

void write_player_event_header(std::string& event, PlayerEvent kind, std::uint32_t player_id) {
    event[0] = static_cast<char>(kind);
    for (std::size_t i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8 and 0 write the id big-endian into bytes 1 to 4; `event` must
        // already hold five bytes.
        event[1 + i] = static_cast<char>(player_id >> (24 - 8 * i) & 0xFF);
    }
}

std::string player_event(PlayerEvent kind, std::uint32_t player_id, std::string_view body) {
    std::string event(PLAYER_EVENT_HEADER_BYTES, '\0');
    write_player_event_header(event, kind, player_id);
    event.append(body);
    return event;
}

void route_host_message(Room& room, std::shared_ptr<const std::string> frame) {
    const std::string_view bytes = *frame;
    // Five bytes cover the kind and id read below, and for a multicast they also guarantee that
    // the count in byte 2 exists.
    if (bytes.size() < PLAYER_EVENT_HEADER_BYTES) {
        return;
    }
    const std::uint32_t player_id = read_u32(bytes, 1);
    // A kind byte that matches no case falls through, and the frame is dropped.
    switch (static_cast<HostCommand>(bytes[0])) {
    case HostCommand::send_text:
    case HostCommand::send_binary: {
        const MessageKind kind =
            static_cast<HostCommand>(bytes[0]) == HostCommand::send_binary ? MessageKind::binary : MessageKind::text;
        room.send_to_player(player_id, make_relay_message(std::move(frame), PLAYER_EVENT_HEADER_BYTES, kind));
        return;
    }
    case HostCommand::close_player:
        // A close needs its two code bytes; the reason may be empty and is made valid UTF-8.
        if (bytes.size() >= CLOSE_PLAYER_MIN_BYTES) {
            room.send_to_player(player_id,
                           QueuedClose{read_u16(bytes, 5), text::utf8_lossy(bytes.substr(CLOSE_PLAYER_MIN_BYTES))});
        }
        return;
    case HostCommand::multicast:
        route_multicast(room, frame);
        return;
    }
}

QueuedMessage make_relay_message(std::shared_ptr<const std::string> buffer, std::size_t offset, MessageKind kind) {
    if (kind == MessageKind::binary) {
        return {QueuedMessage::Kind::binary, std::move(buffer), offset};
    }
    const std::string_view body = std::string_view(*buffer).substr(offset);
    if (text::is_valid_utf8(body)) {
        return {QueuedMessage::Kind::text, std::move(buffer), offset};
    }
    return {QueuedMessage::Kind::text, std::make_shared<const std::string>(text::utf8_lossy(body))};
}

void update_beacon_info(Room& room, std::string_view text) {
    nlohmann::json message = text::parse_json_text(text);
    if (!message.is_object()) {
        return;
    }
    const auto member = message.find("beacon");
    if (member == message.end()) {
        return;
    }
    bool was_empty = false;
    {
        const auto state = room.room_state.lock();
        was_empty = !state->beacon_info;
        if (member->is_object()) {
            state->beacon_info = std::move(*member);
        } else {
            state->beacon_info.reset();
        }
    }
    // The beacon is sent after the lock is released, because send_beacon locks room_state itself.
    // Information that replaces an earlier set waits for the next tick.
    if (was_empty) {
        send_beacon(room);
    }
}

}  // namespace tvl::lan
