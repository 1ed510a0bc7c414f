#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {

// The value of one hexadecimal digit, either case.
std::optional<unsigned> hex_digit_value(char digit);

enum class PlusSign { as_is, space };

// The bytes that the text's %XX escapes stand for; a '%' not followed by two hexadecimal digits stays
// as it is. In a form-encoded query '+' stands for a space; in a path it is itself.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::as_is);

}  // namespace tvl::text
