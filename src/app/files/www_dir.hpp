#pragma once

#include "shell/app.hpp"

#include <filesystem>
#include <vector>

namespace tvl::app {

// Whether `folder` joined with index.html names something other than a folder (links followed).
bool holds_index_html(const std::filesystem::path& folder);

// The first candidate that holds index.html, else the last candidate, else the empty path.
std::filesystem::path choose_www_dir(const std::vector<std::filesystem::path>& candidates);

// The game folder: the one TVL_WWW names (even when empty), else www in the application's resource
// folder, else www beside the executable, as choose_www_dir picks among those that can be made.
std::filesystem::path find_www_dir(shell::App& app);

}  // namespace tvl::app
