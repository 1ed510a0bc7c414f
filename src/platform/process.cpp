/*
 * Gives the calling process's id from getpid as an unsigned 32-bit number.
 */
#include "platform/process.hpp"

#include <unistd.h>

namespace tvl::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tvl::platform
