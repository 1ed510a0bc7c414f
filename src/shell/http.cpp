/*
 * Finds HTTP headers by name without regard to ASCII case, for requests to the private schemes.
 */
#include "shell/http.hpp"

#include <algorithm>

namespace tvl::shell {

std::optional<std::string_view> header_value(const HttpHeaders& headers, std::string_view name) {
    // Only A to Z are folded, so other bytes must match exactly; ranges::equal also needs equal
    // lengths, so "Content" does not match "Content-Type".
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [key, value] : headers) {
        if (std::ranges::equal(key, name, [&](char a, char b) { return lower(a) == lower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return header_value(headers, name); }

}  // namespace tvl::shell
