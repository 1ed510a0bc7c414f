#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

// A locally unique identifier of a graphics adapter.
struct AdapterLuid {
    std::uint32_t low_part = 0;
    std::int32_t high_part = 0;

    bool operator==(const AdapterLuid&) const = default;
};

// "{high},{low}": the high part as a signed and the low part as an unsigned decimal number. This is
// the text the browser is given to pick its adapter.
std::string luid_text(const AdapterLuid& luid);

// The LUID that luid_text wrote; empty for any other text.
std::optional<AdapterLuid> parse_luid_text(std::string_view text);

}  // namespace tvl::platform
