#pragma once

#include <string>
#include <string_view>

namespace tvl::text {

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8, each ill-formed sequence (its maximal subpart) replaced with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tvl::text
