#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tvl::platform {

// The per-user base folders that stand in for the Roaming and Local application-data folders:
// $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share).
// Empty when neither the XDG variable nor HOME gives an absolute path.
std::optional<std::filesystem::path> roaming_data_base();
std::optional<std::filesystem::path> local_data_base();

// The per-user runtime folder: $XDG_RUNTIME_DIR when it names a private folder of this user, else the
// login session's /run/user/<uid> when that is one, so that a launch whose variable is unset or of no
// use (from su, cron or a shell outside the session) finds what the session's launches keep there.
// Empty when neither.
std::optional<std::filesystem::path> runtime_base();

// A private folder of this user in the temporary folder: the first of `name`, `name`-1, `name`-2, ...
// that is one already or can be made one now. A name that another user took first is passed over, so
// no other user can keep this user out, and every call with the same name stops at the same folder.
// Empty when the temporary folder is missing or no folder can be made in it.
std::optional<std::filesystem::path> private_temp_folder(const std::string& name);

// True when the path is a folder itself, not a symbolic link to one, that belongs to this process's
// user and gives its group and everyone else no access at all.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace tvl::platform
