#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::text {

// An unsigned 64-bit decimal number: an optional "+", then one or more digits, nothing else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace tvl::text
