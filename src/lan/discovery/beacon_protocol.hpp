#pragma once

#include <cstddef>
#include <cstdint>

namespace tvl::lan {

// The UDP port every beacon is sent to and every finder listens on.
inline constexpr std::uint16_t BEACON_PORT = 41720;

// The largest beacon text that is sent, and the largest datagram a finder reads as a beacon.
inline constexpr std::size_t MAX_BEACON_BYTES = 1200;

}  // namespace tvl::lan
