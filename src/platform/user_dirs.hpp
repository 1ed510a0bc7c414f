#pragma once

#include <filesystem>
#include <optional>

namespace tvl::platform {

// The per-user base folders that stand in for the Roaming and Local application-data folders:
// $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share).
// Empty when neither the XDG variable nor HOME gives an absolute path.
std::optional<std::filesystem::path> roaming_data_base();
std::optional<std::filesystem::path> local_data_base();

// The per-user runtime folder: $XDG_RUNTIME_DIR, else the login session's /run/user/<uid> when it
// is a private folder of this user, so that a launch without the variable (from su, cron or a
// shell outside the session) finds what the session's launches keep there. Empty when neither.
std::optional<std::filesystem::path> runtime_base();

// True when the path is a folder itself, not a symbolic link to one, that belongs to this process's
// user and gives its group and everyone else no access at all.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace tvl::platform
