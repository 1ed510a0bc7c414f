/*
 * Turns a queued close instruction into the close frame actually sent, and builds that frame's
 * payload: status code, then reason.
 */
#include "lan/websocket/frame_format.hpp"

namespace tvl::lan {

QueuedClose close_frame_for(const QueuedClose& instruction) {
    if (is_wire_close_code(instruction.code) && instruction.reason.size() <= MAX_CLOSE_REASON_BYTES) {
        return instruction;
    }
    return QueuedClose{CLOSE_NORMAL, {}};
}

std::string close_payload(const QueuedClose& close) {
    std::string payload;
    // Network byte order, high byte first: code 1009 (0x03F1) gives the bytes 0x03 then 0xF1.
    payload.push_back(static_cast<char>(close.code >> 8));
    payload.push_back(static_cast<char>(close.code & 0xFF));
    payload += close.reason;
    return payload;
}

}  // namespace tvl::lan
