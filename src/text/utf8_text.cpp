/*
 * Walks the bytes one sequence at a time with ICU's U8_NEXT, which moves past each maximal
 * ill-formed subpart and reports a negative code point for it. is_valid_utf8 stops at the first
 * such sequence; utf8_lossy copies each well-formed sequence and puts U+FFFD in place of each
 * ill-formed one.
 */
#include "text/utf8_text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tvl::text {
namespace {

// The UTF-8 encoding of U+FFFD.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the sequence at `at`, or 0 when it is ill-formed; `next` is where the next one begins.
std::int32_t next_code_point(std::string_view bytes, std::int32_t at, std::int32_t& next) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    UChar32 code_point = 0;
    next = at;
    U8_NEXT(data, next, length, code_point);
    // A negative code point marks ill-formed input. next has still moved past it, so the callers'
    // loops always advance.
    return code_point < 0 ? 0 : next - at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::int32_t next = 0;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(bytes.size()); at = next) {
        if (next_code_point(bytes, at, next) == 0) {
            return false;
        }
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::int32_t next = 0;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(bytes.size()); at = next) {
        if (const std::int32_t length = next_code_point(bytes, at, next)) {
            text.append(bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)));
        } else {
            text.append(REPLACEMENT_CHARACTER);
        }
    }
    return text;
}

}  // namespace tvl::text
