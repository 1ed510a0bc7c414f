/*
 * Decodes byte by byte, taking each escape's two digits through hex_digit_value.
 */
#include "text/percent_decoding.hpp"

namespace tvl::text {

std::optional<unsigned> hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<unsigned>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<unsigned>(digit - 'a' + 10);
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<unsigned>(digit - 'A' + 10);
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Both digits must be present: in "a%4" the '%' stays as it is, while "%2F" gives "/".
        if (c == '%' && at + 2 < text.size()) {
            const auto high = hex_digit_value(text[at + 1]);
            const auto low = hex_digit_value(text[at + 2]);
            if (high && low) {
                decoded.push_back(static_cast<char>(*high * 16 + *low));
                at += 2;
                continue;
            }
        }
        // Decoded bytes are pushed directly, so "%2B" stays '+' even when '+' stands for a space.
        decoded.push_back(c == '+' && plus == PlusSign::space ? ' ' : c);
    }
    return decoded;
}

}  // namespace tvl::text
