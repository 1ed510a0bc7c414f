#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvl::lan {

// The fields of a WebSocket frame header that say how the bytes that follow are to be read.
struct FrameHeader {
    std::uint8_t opcode;
    bool fin;
    std::uint64_t payload_bytes;
};

// Follows the frame boundaries of one direction of a WebSocket byte stream, header by header, without
// keeping any payload. It judges nothing: a malformed frame is the WebSocket library's to refuse.
class FrameScanner {
public:
    // Takes the next bytes of the stream and calls on_header(const FrameHeader&) for every header that
    // they complete, in order.
    template <class OnHeader>
    void scan(std::string_view bytes, OnHeader&& on_header) {
        while (!bytes.empty()) {
            if (payload_left_ > 0) {
                const std::size_t skipped = payload_left_ < bytes.size() ? payload_left_ : bytes.size();
                payload_left_ -= skipped;
                bytes.remove_prefix(skipped);
                continue;
            }
            if (take_header_byte(bytes.front())) {
                on_header(header_);
            }
            bytes.remove_prefix(1);
        }
    }

    // Whether the bytes taken so far end with a whole frame.
    bool at_boundary() const { return header_size_ == 0 && payload_left_ == 0; }

private:
    // Adds one byte of a header; true when it completed the header (header_ then holds it).
    bool take_header_byte(std::uint8_t byte);

    std::array<std::uint8_t, 14> header_bytes_{};
    std::size_t header_size_ = 0;
    std::uint64_t payload_left_ = 0;
    FrameHeader header_{};
};

}  // namespace tvl::lan
