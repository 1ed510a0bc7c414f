/*
 * Converts an adapter LUID to and from its "high,low" decimal text, with the high part signed and
 * the low part unsigned.
 */
#include "platform/adapter_luid.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tvl::platform {
namespace {

template <class Number>
std::optional<Number> parse_whole_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters and out-of-range values, so "12x" fails. A leading
    // '+' or space fails too, because from_chars does not accept one.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string luid_text(const AdapterLuid& luid) { return fmt::format("{},{}", luid.high_part, luid.low_part); }

std::optional<AdapterLuid> parse_luid_text(std::string_view text) {
    // Splits at the first comma, so "-1,4" gives high -1 and low 4, while "1,2,3" fails because
    // "2,3" is not a whole number.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto high = parse_whole_number<std::int32_t>(text.substr(0, comma));
    const auto low = parse_whole_number<std::uint32_t>(text.substr(comma + 1));
    if (!high || !low) {
        return std::nullopt;
    }
    return AdapterLuid{*low, *high};
}

}  // namespace tvl::platform
