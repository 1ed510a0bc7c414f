#pragma once

#include "lan/websocket/send_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvl::lan {

// The opcodes of WebSocket frames; the values between them are reserved.
enum class FrameOpcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

// The fields of a frame header's first byte.
inline constexpr std::uint8_t FIN_BIT = 0x80;
inline constexpr std::uint8_t RESERVED_BITS = 0x70;
inline constexpr std::uint8_t OPCODE_BITS = 0x0F;
// The fields of its second byte, and the two length values that announce a longer length after it.
inline constexpr std::uint8_t MASK_BIT = 0x80;
inline constexpr std::uint8_t LENGTH_BITS = 0x7F;
inline constexpr std::uint8_t LENGTH_16 = 126;
inline constexpr std::uint8_t LENGTH_64 = 127;

// The largest message, and the largest frame payload, accepted from a peer.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 65'536;

// The longest payload of a control frame (close, ping, pong).
inline constexpr std::size_t MAX_CONTROL_PAYLOAD = 125;

// The longest close reason, in UTF-8 bytes, a close frame holds besides the two bytes of the code.
inline constexpr std::size_t MAX_CLOSE_REASON_BYTES = MAX_CONTROL_PAYLOAD - 2;

// The close status codes the hub chooses itself.
inline constexpr std::uint16_t CLOSE_NORMAL = 1000;
inline constexpr std::uint16_t CLOSE_GOING_AWAY = 1001;
inline constexpr std::uint16_t CLOSE_MESSAGE_TOO_BIG = 1009;

// Whether a close frame may carry this status code on the wire: 1000 to 1003, 1007 to 1014 and the
// codes for applications, 3000 to 4999.
constexpr bool is_wire_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// What every connection of a room is told when its host page or the hosting goes away.
inline QueuedClose host_left_close() { return QueuedClose{CLOSE_GOING_AWAY, "host left"}; }

// What a peer is told when a message or frame of its own is larger than the hub takes.
inline QueuedClose message_too_big_close() {
    return QueuedClose{CLOSE_MESSAGE_TOO_BIG, "Max payload size exceeded"};
}

// The close frame a close instruction becomes: its code and reason when the code may be sent (1000 to
// 1003, 1007 to 1014, 3000 to 4999) and the reason has at most MAX_CLOSE_REASON_BYTES; else 1000 and
// no reason.
QueuedClose close_frame_for(const QueuedClose& instruction);

// The payload of a close frame with this status code and reason.
std::string close_payload(const QueuedClose& close);

}  // namespace tvl::lan
