#pragma once

#include <cstdint>
#include <span>

namespace tvl::platform {

// Fills the bytes from the system's cryptographically secure generator. False when it could not
// fill them all; the bytes are then not to be used.
bool fill_random_bytes(std::span<std::uint8_t> bytes);

}  // namespace tvl::platform
