/*
 * Decodes WebSocket frame headers one byte at a time. The second byte fixes the header's length;
 * once that many bytes are buffered, the opcode, FIN bit and payload length are read, and the
 * buffer resets so that scan skips the payload.
 */
#include "lan/frame_scanner.hpp"

namespace tvl::lan {

namespace {

// The length of a whole header, known once its first two bytes are there.
std::size_t header_length(std::uint8_t second_byte) {
    const std::uint8_t length_field = second_byte & 0x7F;
    // Field 126 adds a 2-byte length and 127 an 8-byte one; a set mask bit adds 4. Second byte
    // 0xFE gives 2 + 2 + 4 = 8, and the largest case, 14, fills header_bytes_.
    const std::size_t extended = length_field == 126 ? 2 : length_field == 127 ? 8 : 0;
    const std::size_t mask_key = (second_byte & 0x80) != 0 ? 4 : 0;
    return 2 + extended + mask_key;
}

}  // namespace

bool FrameScanner::take_header_byte(std::uint8_t byte) {
    header_bytes_[header_size_++] = byte;
    // The first test keeps header_bytes_[1] from being read before it arrives.
    if (header_size_ < 2 || header_size_ < header_length(header_bytes_[1])) {
        return false;
    }
    const std::uint8_t length_field = header_bytes_[1] & 0x7F;
    std::uint64_t length = length_field;
    if (length_field >= 126) {
        const std::size_t width = length_field == 126 ? 2 : 8;
        length = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Extended lengths are big-endian; the mask key after them is never read.
            length = length << 8 | header_bytes_[2 + i];
        }
    }
    header_ = FrameHeader{static_cast<std::uint8_t>(header_bytes_[0] & 0x0F), (header_bytes_[0] & 0x80) != 0, length};
    header_size_ = 0;
    payload_left_ = length;
    return true;
}

}  // namespace tvl::lan
