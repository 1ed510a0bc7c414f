/*
 * Turns a Range header value into one of three decisions, checked in a fixed order. A missing
 * header, a byte that is not allowed, a missing "bytes=" or "-", and two empty numbers all fall
 * back to the whole file. Unreadable numbers, an empty file and a range that selects nothing are
 * unsatisfiable. Anything else gives one inclusive span clamped to the file.
 */
#include "app/files/byte_range.hpp"

#include "text/decimal.hpp"

#include <algorithm>

namespace tvl::app {
namespace {

// Only a tab and a blank can occur, as other control bytes make the value ignored before trimming.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t length) {
    if (!header) {
        return WholeFile{};
    }
    // Values with a disallowed byte are dropped here, before any trimming, which is why trim needs
    // to handle only blanks and tabs.
    if (!std::ranges::all_of(*header, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); })) {
        return WholeFile{};
    }
    std::string_view value = trim(*header);
    constexpr std::string_view prefix = "bytes=";
    if (!value.starts_with(prefix)) {
        return WholeFile{};
    }
    value.remove_prefix(prefix.size());
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return WholeFile{};
    }
    const std::string_view first_text = trim(value.substr(0, dash));
    const std::string_view last_text = trim(value.substr(dash + 1));
    if (first_text.empty() && last_text.empty()) {
        return WholeFile{};
    }

    std::optional<std::uint64_t> first, last;
    // Each number is parsed once, inside the condition; text that is present but cannot be parsed
    // makes the range unsatisfiable.
    if (!first_text.empty() && !(first = text::parse_unsigned_decimal(first_text))) {
        return UnsatisfiableRange{};
    }
    if (!last_text.empty() && !(last = text::parse_unsigned_decimal(last_text))) {
        return UnsatisfiableRange{};
    }
    if (length == 0) {
        return UnsatisfiableRange{};
    }
    ByteSpan span{};
    if (first) {
        span.start = *first;
        // An end past the file is clamped: with length 500, "bytes=100-999" gives 100..499.
        span.end = last ? std::min(*last, length - 1) : length - 1;
    } else {
        // This is the suffix form. With length 500, "bytes=-100" gives 400..499, "bytes=-900"
        // gives 0..499, and "bytes=-0" gives start 500 with end 499.
        span.start = *last <= length ? length - *last : 0;
        span.end = length - 1;
    }
    // Cases such as "bytes=600-" on a 500-byte file (600 > 499) or "bytes=-0" select nothing and
    // land here.
    if (span.end < span.start) {
        return UnsatisfiableRange{};
    }
    return span;
}

}  // namespace tvl::app
