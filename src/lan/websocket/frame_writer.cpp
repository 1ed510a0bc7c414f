/*
 * Builds the server's frames for one gathered write and tracks how far that write got. Frames are
 * added with add_message or add_control. unwritten() then lays them out as header and payload
 * buffer pairs, and written() advances through those pairs, releasing each frame once its payload
 * is out. keep_only_started_frame trims the rest so that only a frame already partly on the wire
 * gets finished.
 */
#include "lan/websocket/frame_writer.hpp"

#include <algorithm>
#include <utility>

namespace tvl::lan {

namespace asio = boost::asio;

void FrameWriter::add_message(QueuedMessage message) {
    const auto opcode = message.kind == QueuedMessage::Kind::binary ? FrameOpcode::binary : FrameOpcode::text;
    const std::size_t size = message.bytes().size();
    Frame frame;
    frame.message = std::move(message);
    add(opcode, size, std::move(frame));
}

void FrameWriter::add_control(FrameOpcode opcode, std::string payload) {
    const std::size_t size = payload.size();
    Frame frame;
    frame.control = std::move(payload);
    add(opcode, size, std::move(frame));
}

// A server's frames are never masked, and the length takes the shortest of its three forms.
void FrameWriter::add(FrameOpcode opcode, std::size_t payload_size, Frame frame) {
    // Each frame is a single final frame: text gives 0x80 | 0x1 = 0x81.
    frame.header[0] = FIN_BIT | static_cast<std::uint8_t>(opcode);
    std::size_t width = 0;
    // Lengths up to 125 fit in the second byte, up to 65,535 take two more bytes, and larger ones
    // eight; 300 becomes 126, 0x01, 0x2C.
    if (payload_size < LENGTH_16) {
        frame.header[1] = static_cast<std::uint8_t>(payload_size);
    } else if (payload_size <= 0xFFFF) {
        frame.header[1] = LENGTH_16;
        width = 2;
    } else {
        frame.header[1] = LENGTH_64;
        width = 8;
    }
    for (std::size_t i = 0; i < width; ++i) {
        frame.header[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload_size) >> (8 * (width - 1 - i)));
    }
    frame.header_size = 2 + width;
    frame.size = frame.header_size + payload_size;
    frames_.push_back(std::move(frame));
}

std::span<const asio::const_buffer> FrameWriter::unwritten() {
    if (buffers_.empty()) {
        // Built only now: the frames no longer move once writing has begun.
        for (const Frame& frame : frames_) {
            buffers_.emplace_back(frame.header.data(), frame.header_size);
            const std::string_view payload = frame.message.payload ? frame.message.bytes() : frame.control;
            buffers_.emplace_back(payload.data(), payload.size());
        }
    }
    return std::span<const asio::const_buffer>(buffers_).subspan(next_buffer_);
}

// Every frame is two buffers, header then payload: a frame is out once its payload buffer is.
std::size_t FrameWriter::written(std::size_t bytes) {
    std::size_t completed = 0;
    // Empty buffers, such as a zero-length payload, are stepped past even with no bytes left, so a
    // frame with no payload still counts as completed.
    while (next_buffer_ < buffers_.size() && (bytes > 0 || buffers_[next_buffer_].size() == 0)) {
        asio::const_buffer& buffer = buffers_[next_buffer_];
        const std::size_t taken = std::min(bytes, buffer.size());
        buffer += taken;
        bytes -= taken;
        frame_started_ = frame_started_ || taken > 0;
        if (buffer.size() > 0) {
            break;
        }
        // Odd indices are payload buffers, so passing one completes a frame, which is reset to
        // release its message.
        if (next_buffer_++ % 2 == 1) {
            frames_[next_frame_++] = Frame{};
            frame_started_ = false;
            ++completed;
        }
    }
    return completed;
}

void FrameWriter::keep_only_started_frame() {
    // A partly written frame must be finished or the peer's framing breaks. Buffers are cut to two
    // per frame kept.
    frames_.resize(next_frame_ + (frame_started_ ? 1 : 0));
    if (!buffers_.empty()) {
        buffers_.resize(2 * frames_.size());
    }
}

}  // namespace tvl::lan
