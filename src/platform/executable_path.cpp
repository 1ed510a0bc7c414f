/*
 * Reads the /proc/self/exe link; on failure it sets error and returns an empty path.
 */
#include "platform/executable_path.hpp"

namespace tvl::platform {

std::filesystem::path executable_path(std::error_code& error) {
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace tvl::platform
