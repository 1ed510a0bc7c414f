#pragma once

#include "lan/websocket/frame_format.hpp"
#include "lan/websocket/send_queue.hpp"

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvl::lan {

// The frames a hub connection sends in one gathered write: each frame is a header built here followed
// by its payload, which for a message is the queued message's own bytes, never copied. Frames are added
// first; once writing has begun, no more are added.
class FrameWriter {
public:
    void add_message(QueuedMessage message);
    void add_control(FrameOpcode opcode, std::string payload);

    // Whether every frame added has been written (or none was added).
    bool done() const { return next_frame_ == frames_.size(); }

    // The bytes still to write, headers and payloads in order.
    std::span<const boost::asio::const_buffer> unwritten();

    // Takes note that the first `bytes` of unwritten() went out; gives how many frames that completed.
    // A message is let go as soon as its frame is out.
    std::size_t written(std::size_t bytes);

    // Drops every frame after the one being written, or all that are left when none is partly written.
    void keep_only_started_frame();

private:
    struct Frame {
        std::array<std::uint8_t, 10> header{};
        std::size_t header_size = 0;
        QueuedMessage message{};
        std::string control;
        std::size_t size = 0;
    };
    void add(FrameOpcode opcode, std::size_t payload_size, Frame frame);

    std::vector<Frame> frames_;
    std::vector<boost::asio::const_buffer> buffers_;
    std::size_t next_buffer_ = 0;
    std::size_t next_frame_ = 0;
    // Whether some of frames_[next_frame_] is written.
    bool frame_started_ = false;
};

}  // namespace tvl::lan
