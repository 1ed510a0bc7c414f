#pragma once

#include "lan/websocket/send_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tvl::lan {

struct Room;

// What the host page is told of its players: a binary message of the kind, the player id (4 bytes,
// big-endian) and a body by kind.
enum class PlayerEvent : std::uint8_t {
    // Body: the player's address as peer_ip_text gives it.
    player_joined = 1,
    // Body: the UTF-8 bytes of the player's text message.
    player_text = 2,
    // Body: the bytes of the player's binary message.
    player_binary = 3,
    // No body.
    player_left = 4,
};

// What the host page asks of the hub: byte 0 of a binary message from the host page.
enum class HostCommand : std::uint8_t {
    // Bytes 1-4 player id, then the payload.
    send_text = 2,
    send_binary = 3,
    // Bytes 1-4 player id, 5-6 close code, then the reason.
    close_player = 4,
    // Byte 1 message kind (3 binary, anything else text), byte 2 count n, n player ids, then the payload.
    multicast = 5,
};

// The kind byte and the player id that begin every player event and every host command but multicast.
inline constexpr std::size_t PLAYER_EVENT_HEADER_BYTES = 5;

// Writes the event's kind and the player id into the first PLAYER_EVENT_HEADER_BYTES of `event`.
void write_player_event_header(std::string& event, PlayerEvent kind, std::uint32_t player_id);

// A whole player event: header and body.
std::string player_event(PlayerEvent kind, std::uint32_t player_id, std::string_view body = {});

// Carries out one binary message of the host page. Malformed commands and unknown player ids are
// dropped without a word. Payloads are not copied: each message sent is a view into `frame`, and a
// multicast's recipients share one message.
void route_host_message(Room& room, std::shared_ptr<const std::string> frame);

// The message that relays buffer[offset..]: binary as it is, or text, which is the bytes themselves when
// they are valid UTF-8 and otherwise a copy with every ill-formed sequence replaced with U+FFFD.
QueuedMessage make_relay_message(std::shared_ptr<const std::string> buffer, std::size_t offset, MessageKind kind);

// Takes the game information from a text message of the host page: a JSON object's member "beacon" sets
// beacon_info when it is an object and clears it otherwise. When it was empty before, a beacon goes out at
// once. Text that is not such an object changes nothing.
void update_beacon_info(Room& room, std::string_view text);

}  // namespace tvl::lan
