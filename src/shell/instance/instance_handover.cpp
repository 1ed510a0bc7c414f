/*
 * Turns a second launch's working folder and arguments into bar-joined text with a kind and a
 * length in front of it, and reads them back on the receiving side. decode_handover_message works
 * on a buffer that grows as bytes arrive and says whether it holds part of a message, a whole one,
 * or one that can never be valid.
 */
#include "shell/instance/instance_handover.hpp"

namespace tvl::shell {
namespace {

// The least significant byte goes first: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// Reads the first four bytes in the same little-endian order; the caller makes sure that four are
// there.
std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return value;
}

}  // namespace

std::string handover_text(const Handover& handover) {
    std::string text = handover.working_folder;
    text += '|';
    for (std::size_t i = 0; i < handover.args.size(); ++i) {
        if (i > 0) {
            text += '|';
        }
        text += handover.args[i];
    }
    return text;
}

// Bars carry no escaping: "a|b|c" gives folder "a" and arguments "b" and "c", and text with no bar
// is all folder with no arguments.
Handover parse_handover_text(std::string_view text) {
    Handover handover;
    const std::size_t first = text.find('|');
    handover.working_folder = std::string(text.substr(0, first));
    if (first == std::string_view::npos) {
        return handover;
    }
    std::string_view rest = text.substr(first + 1);
    while (true) {
        const std::size_t bar = rest.find('|');
        handover.args.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) {
            return handover;
        }
        rest = rest.substr(bar + 1);
    }
}

std::string encode_handover_message(const Handover& handover) {
    const std::string text = handover_text(handover);
    std::string message;
    put_u32(message, HANDOVER_MESSAGE_KIND);
    put_u32(message, static_cast<std::uint32_t>(text.size()));
    return message + text;
}

std::optional<HandoverMessage> decode_handover_message(std::string_view bytes, bool& bad) {
    bad = false;
    // Fewer than 8 bytes means the header is still incomplete, which is not bad.
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    const std::uint32_t length = get_u32(bytes.substr(4));
    // The length is checked before the text is waited for, so a huge length is refused at once
    // instead of being buffered.
    if (length > HANDOVER_TEXT_LIMIT) {
        bad = true;
        return std::nullopt;
    }
    if (bytes.size() < 8 + static_cast<std::size_t>(length)) {
        return std::nullopt;
    }
    // The size tells the caller how many bytes of the buffer this message took.
    return HandoverMessage{get_u32(bytes), std::string(bytes.substr(8, length)), 8 + static_cast<std::size_t>(length)};
}

}  // namespace tvl::shell
