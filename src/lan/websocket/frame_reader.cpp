/*
 * Parses the masked frames a WebSocket client sends, one slice of socket bytes at a time, however
 * the slices are cut. next drives a loop. Header bytes go one by one into take_header_byte, which
 * checks the size limit and then the framing rules once the header is complete, before start_frame
 * opens the frame. take_payload unmasks payload bytes into either the message being joined or the
 * control buffer, and finish_frame turns a completed frame into an event or a fault. All parsing
 * state survives between calls, so a header or payload split across slices simply continues on the
 * next call; after a close frame or a fault nothing more is taken.
 */
#include "lan/websocket/frame_reader.hpp"

#include "lan/websocket/frame_format.hpp"
#include "text/utf8_text.hpp"

#include <algorithm>
#include <cstring>

namespace tvl::lan {

namespace {

// Continuation frames count as data, so their payload joins the message buffer rather than the
// control buffer.
bool is_data(FrameOpcode opcode) {
    return opcode == FrameOpcode::continuation || opcode == FrameOpcode::text || opcode == FrameOpcode::binary;
}

// The length of a whole header, known once its first two bytes are there.
std::size_t header_length(std::uint8_t second_byte) {
    // For example, 0xFE (masked, length field 126) gives 2 + 2 + 4 = 8 bytes and 0x85 (masked,
    // length 5) gives 6; the largest, 2 + 8 + 4 = 14, is the size of header_.
    const std::uint8_t length_field = second_byte & LENGTH_BITS;
    const std::size_t extended = length_field == LENGTH_16 ? 2 : length_field == LENGTH_64 ? 8 : 0;
    const std::size_t mask_key = (second_byte & MASK_BIT) != 0 ? 4 : 0;
    return 2 + extended + mask_key;
}

// XORs the bytes with the mask, `offset` being the position of the first byte in its frame's payload.
void unmask(char* bytes, std::size_t size, const std::array<std::uint8_t, 4>& mask, std::size_t offset) {
    // The mask is rotated so that rotated[i] lines up with byte i of this slice: with offset 2 and
    // key k0 k1 k2 k3 it reads k2 k3 k0 k1 k2 k3 k0 k1. Because 8 is a multiple of 4, that one
    // word fits every 8-byte step below.
    std::array<std::uint8_t, 8> rotated{};
    for (std::size_t i = 0; i < rotated.size(); ++i) {
        rotated[i] = mask[(offset + i) % 4];
    }
    std::uint64_t word_mask = 0;
    std::memcpy(&word_mask, rotated.data(), sizeof word_mask);
    std::size_t at = 0;
    for (; at + sizeof word_mask <= size; at += sizeof word_mask) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        word ^= word_mask;
        std::memcpy(bytes + at, &word, sizeof word);
    }
    // The tail can use rotated[at % 4] because rotated repeats every four bytes.
    for (; at < size; ++at) {
        bytes[at] = static_cast<char>(static_cast<std::uint8_t>(bytes[at]) ^ rotated[at % 4]);
    }
}

IncomingStep fault(std::size_t used, IncomingFault kind) { return IncomingStep{used, std::nullopt, kind}; }

}  // namespace

FrameReader::FrameReader(std::size_t max_message_bytes, std::size_t headroom)
    : max_message_bytes_(max_message_bytes), headroom_(headroom) {}

IncomingStep FrameReader::next(std::string_view bytes) {
    std::size_t used = 0;
    // Runs until a frame yields an event or a fault, or the bytes run out; a non-final fragment
    // produces neither, so the loop goes on to the next frame.
    while (!done_) {
        if (!in_frame_) {
            if (used == bytes.size()) {
                break;
            }
            // Header bytes are taken one at a time so that a header cut between two slices is
            // continued in header_ on the next call.
            if (const auto failed = take_header_byte(static_cast<std::uint8_t>(bytes[used++]))) {
                done_ = true;
                return fault(used, *failed);
            }
            // The header is not complete yet; keep feeding bytes.
            if (!in_frame_) {
                continue;
            }
        }
        // A frame with zero payload length reaches finish_frame right away, even when no bytes are
        // left.
        used += take_payload(bytes.substr(used));
        // The payload continues in the next call's bytes.
        if (payload_left_ > 0) {
            break;
        }
        IncomingStep step = finish_frame(used);
        if (step.event || step.fault) {
            return step;
        }
    }
    // Nothing is complete yet. used says how much was consumed, which is 0 if the reader was
    // already done.
    return IncomingStep{used, std::nullopt, std::nullopt};
}

std::optional<IncomingFault> FrameReader::take_header_byte(std::uint8_t byte) {
    header_[header_size_++] = byte;
    // header_length needs header_[1], so nothing is judged before the second byte arrives.
    if (header_size_ < 2 || header_size_ < header_length(header_[1])) {
        return std::nullopt;
    }
    const std::uint8_t length_field = header_[1] & LENGTH_BITS;
    std::uint64_t length = length_field;
    std::size_t at = 2;
    if (length_field >= LENGTH_16) {
        const std::size_t width = length_field == LENGTH_16 ? 2 : 8;
        length = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Big-endian: the bytes 0x01 0x00 after a field of 126 give a length of 256.
            length = length << 8 | header_[at++];
        }
    }
    const bool masked = (header_[1] & MASK_BIT) != 0;
    if (masked) {
        // The mask key follows the extended length, at offset 2, 4 or 10.
        std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(at), mask_.size(), mask_.begin());
    }
    // This is reset before any return so the next header starts at header_[0]; header_ still holds
    // this header for the checks below.
    header_size_ = 0;
    // The limit is judged first, for frames of every opcode, so that a peer announcing too much hears why
    // it is refused whatever else is wrong with the frame.
    const auto opcode = static_cast<FrameOpcode>(header_[0] & OPCODE_BITS);
    // The headroom zeros in message_ are not part of the message. With a limit of 65,536, 100
    // bytes joined so far plus a 65,500-byte continuation gives 65,600, which is refused. Checking
    // length alone first keeps joined + length from wrapping for a huge 64-bit length.
    const std::uint64_t joined = opcode == FrameOpcode::continuation && in_message_ ? message_.size() - headroom_ : 0;
    if (length > max_message_bytes_ || joined + length > max_message_bytes_) {
        return IncomingFault::oversized;
    }
    // A 16-bit form must carry at least 126 and a 64-bit form more than 65,535; a field of 126
    // followed by the value 100 is a protocol fault.
    const bool shortest_length = (length_field != LENGTH_16 || length >= LENGTH_16) &&
                                 (length_field != LENGTH_64 || length > 0xFFFF);
    if (!masked || !shortest_length) {
        return IncomingFault::protocol;
    }
    return start_frame(header_[0], length);
}

std::optional<IncomingFault> FrameReader::start_frame(std::uint8_t first, std::uint64_t length) {
    const auto opcode = static_cast<FrameOpcode>(first & OPCODE_BITS);
    const bool fin = (first & FIN_BIT) != 0;
    if ((first & RESERVED_BITS) != 0) {
        return IncomingFault::protocol;
    }
    switch (opcode) {
    case FrameOpcode::continuation:
        // A continuation is valid only inside a message started by a text or binary frame, and a
        // new text or binary frame is refused while one is open.
        if (!in_message_) {
            return IncomingFault::protocol;
        }
        break;
    case FrameOpcode::text:
    case FrameOpcode::binary:
        if (in_message_) {
            return IncomingFault::protocol;
        }
        in_message_ = true;
        message_binary_ = opcode == FrameOpcode::binary;
        // The headroom zeros are written first so that the payload lands right after them.
        message_.assign(headroom_, '\0');
        // Only a message in one frame says its whole size.
        message_.reserve(headroom_ + (fin ? length : 0));
        break;
    case FrameOpcode::close:
    case FrameOpcode::ping:
    case FrameOpcode::pong:
        if (!fin || length > MAX_CONTROL_PAYLOAD) {
            return IncomingFault::protocol;
        }
        // Control frames may arrive between the fragments of a message, so they get their own
        // buffer and message_ is left intact.
        control_.clear();
        break;
    default:
        return IncomingFault::protocol;
    }
    opcode_ = opcode;
    fin_ = fin;
    mask_offset_ = 0;
    payload_left_ = length;
    in_frame_ = true;
    return std::nullopt;
}

std::size_t FrameReader::take_payload(std::string_view bytes) {
    // Never takes more than the frame still needs; the rest of the slice belongs to the next
    // frame.
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size()));
    if (taken == 0) {
        return 0;
    }
    std::string& into = is_data(opcode_) ? message_ : control_;
    const std::size_t start = into.size();
    into.append(bytes.data(), taken);
    unmask(into.data() + start, taken, mask_, mask_offset_);
    // Keeps the mask phase across slices: 6 bytes taken from offset 0 leave offset 2 for the next
    // slice.
    mask_offset_ = (mask_offset_ + taken) % 4;
    payload_left_ -= taken;
    return taken;
}

IncomingStep FrameReader::finish_frame(std::size_t used) {
    in_frame_ = false;
    IncomingStep step{used, std::nullopt, std::nullopt};
    switch (opcode_) {
    case FrameOpcode::ping:
        step.event = IncomingEvent{IncomingEvent::Kind::ping, std::move(control_), std::nullopt};
        return step;
    case FrameOpcode::pong:
        step.event = IncomingEvent{IncomingEvent::Kind::pong, std::move(control_), std::nullopt};
        return step;
    case FrameOpcode::close: {
        // done_ is set for every close frame, valid or not, so nothing after it is read.
        done_ = true;
        IncomingEvent event{IncomingEvent::Kind::close, {}, std::nullopt};
        // A one-byte payload cannot hold a status code. An empty payload is a close without a
        // code, which leaves close_code absent.
        if (control_.size() == 1) {
            return fault(used, IncomingFault::protocol);
        }
        if (control_.size() >= 2) {
            const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(control_[0]) << 8 |
                                                         static_cast<std::uint8_t>(control_[1]));
            if (!is_wire_close_code(code)) {
                return fault(used, IncomingFault::protocol);
            }
            event.close_code = code;
            event.bytes = control_.substr(2);
            if (!text::is_valid_utf8(event.bytes)) {
                return fault(used, IncomingFault::invalid_utf8);
            }
        }
        step.event = std::move(event);
        return step;
    }
    default:
        break;
    }
    // A fragment that is not the last yields no event, and next keeps reading.
    if (!fin_) {
        return step;
    }
    in_message_ = false;
    // Text is checked only once it is whole, since a character may be split across fragments; the
    // headroom zeros are skipped.
    if (!message_binary_ && !text::is_valid_utf8(std::string_view(message_).substr(headroom_))) {
        done_ = true;
        return fault(used, IncomingFault::invalid_utf8);
    }
    const auto kind = message_binary_ ? IncomingEvent::Kind::binary : IncomingEvent::Kind::text;
    step.event = IncomingEvent{kind, std::move(message_), std::nullopt};
    // Leaves message_ empty after the move, ready for the next message.
    message_.clear();
    return step;
}

}  // namespace tvl::lan
