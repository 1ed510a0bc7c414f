#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <string_view>

namespace tvl::platform {
namespace {

std::optional<std::filesystem::path> xdg_base(const char* variable, std::string_view home_relative) {
    // The XDG rules ignore relative values: they would depend on the working folder.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / home_relative;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_base() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

}  // namespace tvl::platform
