/*
 * Declares the accessor for the calling process's id as an unsigned 32-bit value.
 */
#pragma once

#include <cstdint>

namespace tvl::platform {

std::uint32_t current_process_id();

}  // namespace tvl::platform
