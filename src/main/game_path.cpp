/*
 * Turns a request URI of the game scheme into the path components of a file under the game folder.
 * The URI's path is cut out, percent-decoded byte by byte, then repaired to well-formed UTF-8; the
 * result is split on either slash and rejected when it starts at a root or a drive letter, or
 * contains "..".
 */
#include "main/game_path.hpp"

#include <algorithm>

namespace tvl::app {
namespace {

// -1 marks a non-hex character, which leaves that '%' sequence as literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is not one;
// `bad` is then the length of its maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t& bad) {
    // The caller passes only non-empty input.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= bytes.size()) {
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        // bad grows with each valid continuation byte: a three-byte lead followed by one good byte
        // and then a bad one gives bad 2, and those two bytes become one replacement.
        bad = k + 1;
    }
    return length;
}

bool separator(char c) { return c == '/' || c == '\\'; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view request_uri_path(std::string_view uri) {
    std::string_view path = uri;
    if (!uri.starts_with('/')) {
        if (const std::size_t authority = uri.find("://"); authority != std::string_view::npos) {
            path = uri.substr(authority + 3);
            path.remove_prefix(std::min(path.find_first_of("/?#"), path.size()));
        } else if (const std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
            path = uri.substr(colon + 1);
        }
    }
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string_view("/") : path;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it; a trailing "%4" or a "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // The decoded byte may be any value, so the second pass below repairs the encoding;
            // "%C3%A9" becomes two bytes kept as one two-byte sequence.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }

    std::string decoded;
    decoded.reserve(bytes.size());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        std::size_t bad;
        if (const std::size_t length = utf8_sequence(rest, bad)) {
            decoded.append(rest.substr(0, length));
            rest.remove_prefix(length);
        } else {
            // One fixed three-byte sequence replaces each maximal ill-formed subpart, and exactly
            // that subpart is skipped.
            decoded += "\xEF\xBF\xBD";
            rest.remove_prefix(bad);
        }
    }
    return decoded;
}

std::optional<std::vector<std::string>> game_path_components(std::string_view uri) {
    std::string relative = percent_decode_lossy(request_uri_path(uri));
    // Leading slashes are stripped, so "/a" and "//a" both become "a".
    relative.erase(0, relative.find_first_not_of('/'));
    if (relative.empty() || relative.back() == '/') {
        // "/" maps to "index.html" and "/saves/" to "saves/index.html"; this also ensures relative
        // is not empty below.
        relative += "index.html";
    }
    // Decoding happens first, so an encoded drive such as "C%3A/x" is rejected too, as is a path
    // that still begins with a backslash.
    if ((relative.size() >= 2 && ascii_letter(relative[0]) && relative[1] == ':') || separator(relative[0])) {
        return std::nullopt;
    }

    std::vector<std::string> components;
    std::size_t begin = 0;
    while (begin < relative.size()) {
        std::size_t end = begin;
        while (end < relative.size() && !separator(relative[end])) {
            ++end;
        }
        // Empty components from doubled separators are skipped.
        if (end > begin) {
            const std::string_view component = std::string_view(relative).substr(begin, end - begin);
            if (component == "..") {
                // Any ".." rejects the whole path, even "a/../b", including one spelled "%2e%2e".
                return std::nullopt;
            }
            if (component == ".") {
                // A "." is dropped ("a/./b" gives a and b) except as the first component, where
                // the path is rejected.
                if (begin == 0) {
                    return std::nullopt;
                }
            } else {
                components.emplace_back(component);
            }
        }
        begin = end + 1;
    }
    return components;
}

}  // namespace tvl::app
