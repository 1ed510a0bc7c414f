#pragma once

#include "lan/websocket/frame_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::lan {

// One whole thing a peer said: a message (its fragments joined) or a control frame.
struct IncomingEvent {
    enum class Kind { text, binary, ping, pong, close };
    Kind kind;
    // A message's bytes after `headroom` zero bytes (see FrameReader); a ping's or pong's payload; a
    // close frame's reason.
    std::string bytes;
    // A close frame's status code; absent when the frame carried none.
    std::optional<std::uint16_t> close_code;
};

// Why a peer's stream is not read any further.
enum class IncomingFault {
    // A frame of any opcode, or the fragments of a message, longer than the message limit; judged before
    // every other rule.
    oversized,
    // A frame within the limit that breaks the WebSocket framing rules: not masked, reserved bits or
    // opcodes, a control frame fragmented or longer than 125 bytes, a fragment out of place, a length not
    // in its shortest form, a close frame with an invalid status code.
    protocol,
    // A text message or close reason that is not well-formed UTF-8.
    invalid_utf8,
};

// What FrameReader::next made of the bytes it was given.
struct IncomingStep {
    // How many of the bytes it took; the rest are for the next call.
    std::size_t used = 0;
    std::optional<IncomingEvent> event;
    std::optional<IncomingFault> fault;
};

// Reads the frames a client sends to a server, from bytes as they come off the socket, however they
// are cut: it unmasks payloads, joins fragments, checks text and enforces the message limit from each
// frame header as soon as the header is complete, before any of its payload arrives. It keeps no more of
// the stream than the message being joined and one partial header.
class FrameReader {
public:
    // Messages and frames of more than max_message_bytes are refused; each message is given with
    // `headroom` zero bytes in front of it, so that its receiver can prefix it without copying it.
    FrameReader(std::size_t max_message_bytes, std::size_t headroom);

    // Takes bytes until one event or fault is complete, or the bytes run out. After a fault or a close
    // frame nothing more is taken.
    IncomingStep next(std::string_view bytes);

private:
    // Takes one more header byte; once the header is complete, judges it and starts its payload.
    std::optional<IncomingFault> take_header_byte(std::uint8_t byte);
    std::optional<IncomingFault> start_frame(std::uint8_t first, std::uint64_t length);
    // Unmasks and keeps up to `bytes.size()` payload bytes of the current frame; returns how many.
    std::size_t take_payload(std::string_view bytes);
    // The current frame is complete: its event, if it ends a message or is a control frame.
    IncomingStep finish_frame(std::size_t used);

    const std::size_t max_message_bytes_;
    const std::size_t headroom_;
    std::array<std::uint8_t, 14> header_{};
    std::size_t header_size_ = 0;
    bool in_frame_ = false;
    FrameOpcode opcode_ = FrameOpcode::continuation;
    bool fin_ = false;
    std::array<std::uint8_t, 4> mask_{};
    std::size_t mask_offset_ = 0;
    std::uint64_t payload_left_ = 0;
    // The message being joined, from its first fragment to its last.
    bool in_message_ = false;
    bool message_binary_ = false;
    std::string message_;
    std::string control_;
    bool done_ = false;
};

}  // namespace tvl::lan
