#pragma once

#include <filesystem>
#include <optional>

namespace tvl::platform {

// The per-user base folders that stand in for the Roaming and Local application-data folders:
// $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share).
// Empty when neither the XDG variable nor HOME gives an absolute path.
std::optional<std::filesystem::path> roaming_data_base();
std::optional<std::filesystem::path> local_data_base();

}  // namespace tvl::platform
