/*
 * Turns a request URI into the path components of a file inside the game folder. request_uri_path
 * cuts the path out of the URI, percent_decode_lossy turns it into UTF-8 text, and
 * game_path_components splits that text and refuses the forbidden forms. Each step feeds the next,
 * and only the last one refuses anything.
 */
#include "app/files/game_path.hpp"

#include "text/percent_decoding.hpp"
#include "text/utf8_text.hpp"

#include <algorithm>

namespace tvl::app {
namespace {

// Both kinds count, so that a backslash cannot hide a ".." component from the check below.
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
            // A URI with a scheme but no "//", such as "x:a/b", keeps everything after its first
            // colon.
            path = uri.substr(colon + 1);
        }
    }
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string_view("/") : path;
}

std::string percent_decode_lossy(std::string_view text) { return text::utf8_lossy(text::percent_decode(text)); }

std::optional<std::vector<std::string>> game_path_components(std::string_view uri) {
    // Decoding comes before splitting, so "%2e%2e" is refused as "..".
    std::string relative = percent_decode_lossy(request_uri_path(uri));
    // When the text is all "/", find_first_not_of gives npos and the whole string is erased, which
    // then becomes "index.html".
    relative.erase(0, relative.find_first_not_of('/'));
    if (relative.empty() || relative.back() == '/') {
        relative += "index.html";
    }
    // The text cannot be empty here; since every leading "/" is gone, only a leading "\\" can
    // match the separator test.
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
        // An empty component, as in "a//b", is skipped.
        if (end > begin) {
            const std::string_view component = std::string_view(relative).substr(begin, end - begin);
            if (component == "..") {
                return std::nullopt;
            }
            if (component == ".") {
                // "./a" is refused, while "a/./b" gives {"a", "b"}.
                if (begin == 0) {
                    return std::nullopt;
                }
            } else {
                components.emplace_back(component);
            }
        }
        // Steps over the separator; after the last component this passes the end and the loop
        // stops.
        begin = end + 1;
    }
    return components;
}

}  // namespace tvl::app
