/*
 * Fills the buffer with one getrandom call. It counts as success only when every requested byte
 * came back.
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

namespace tvl::platform {

bool fill_random_bytes(std::span<std::uint8_t> bytes) {
    return ::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

}  // namespace tvl::platform
