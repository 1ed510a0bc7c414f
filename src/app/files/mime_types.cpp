#include "app/files/mime_types.hpp"

#include <algorithm>

namespace tvl::app {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view mime_type_for_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return DEFAULT_MIME_TYPE;
    }
    // Every key is ASCII, so an extension with a byte above 0x7F (among them any that is not valid
    // UTF-8) matches none and gets the default.
    const std::string_view extension = file_name.substr(dot + 1);
    const auto found = std::ranges::find_if(MIME_TYPES, [&](const auto& entry) {
        return std::ranges::equal(entry.first, extension, [](char key, char c) { return key == ascii_lower(c); });
    });
    return found == MIME_TYPES.end() ? DEFAULT_MIME_TYPE : found->second;
}

}  // namespace tvl::app
