/*
 * Makes a page's suggested name a usable file name and numbers it when taken: safe_download_name
 * replaces unsafe bytes and trims dots and spaces at both ends, then shorten cuts a long name
 * while keeping its extension where it fits.
 */
#include "shell/saves/download_destination.hpp"

#include <fmt/format.h>

namespace tvl::shell {
namespace {

bool is_blank_or_dot(char c) { return c == '.' || c == ' '; }

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The extension with its dot; none for a name whose only dot leads it.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" splits at the last dot into "a.tar" and ".gz"; ".profile" has no extension.
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The first `bytes` bytes of the text, less a character they would cut in two.
std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // Steps back over continuation bytes at the cut, so it lands just before a character's first
    // byte.
    while (bytes > 0 && is_utf8_continuation(text[bytes])) {
        --bytes;
    }
    return text.substr(0, bytes);
}

std::string shorten(const std::string& name) {
    if (name.size() <= MAX_DOWNLOAD_NAME_BYTES) {
        return name;
    }
    const std::string_view whole(name);
    const std::string_view extension = whole.substr(extension_start(whole));
    // An extension of 120 bytes or more is not kept; the whole name is cut instead.
    if (extension.size() >= MAX_DOWNLOAD_NAME_BYTES / 2) {
        return std::string(cut_at_character(whole, MAX_DOWNLOAD_NAME_BYTES));
    }
    const std::string_view stem = whole.substr(0, whole.size() - extension.size());
    return fmt::format("{}{}", cut_at_character(stem, MAX_DOWNLOAD_NAME_BYTES - extension.size()), extension);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    const std::size_t first = name.find_first_not_of(". ");
    // A name of only dots and spaces is erased entirely and so becomes the fallback.
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && is_blank_or_dot(name.back())) {
        name.pop_back();
    }
    name = shorten(name);
    return name.empty() ? std::string(FALLBACK_DOWNLOAD_NAME) : name;
}

std::string numbered_download_name(std::string_view name, int number) {
    if (number == 0) {
        return std::string(name);
    }
    const std::size_t start = extension_start(name);
    // "save.json" with number 2 gives "save (2).json".
    return fmt::format("{} ({}){}", name.substr(0, start), number, name.substr(start));
}

}  // namespace tvl::shell
