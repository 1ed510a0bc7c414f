#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell {

// Marks a message as a hand-over from a second launch.
inline constexpr std::uint32_t HANDOVER_MESSAGE_KIND = 1542;
// A hand-over text longer than this is no hand-over (argument lists are far shorter).
inline constexpr std::uint32_t HANDOVER_TEXT_LIMIT = 1 << 20;

struct Handover {
    std::string working_folder;
    std::vector<std::string> args;

    bool operator==(const Handover&) const = default;
};

// "{working folder}|{arguments joined with |}".
std::string handover_text(const Handover& handover);
Handover parse_handover_text(std::string_view text);

// The message on the wire: the kind and the text's length (both 32-bit, little-endian), then the text.
std::string encode_handover_message(const Handover& handover);

// Reads one message from the front of the bytes: nothing while they are incomplete; the kind and
// the text once they are complete; `bad` set when the message can never be valid.
struct HandoverMessage {
    std::uint32_t kind = 0;
    std::string text;
    std::size_t size = 0;  // bytes of the message
};
std::optional<HandoverMessage> decode_handover_message(std::string_view bytes, bool& bad);

}  // namespace tvl::shell
