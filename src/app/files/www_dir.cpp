/*
 * Finds the game folder. find_www_dir gathers up to three candidate folders in priority order, and
 * choose_www_dir takes the first whose index.html exists.
 */
#include "app/files/www_dir.hpp"

#include "platform/executable_path.hpp"

#include <cstdlib>
#include <system_error>

namespace tvl::app {

bool holds_index_html(const std::filesystem::path& folder) {
    std::error_code error;
    // With an error code, a missing or unreadable entry gives false instead of throwing.
    const auto status = std::filesystem::status(folder / "index.html", error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::filesystem::path choose_www_dir(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (holds_index_html(candidate)) {
            return candidate;
        }
    }
    // When no candidate holds index.html, the last one is still returned.
    return candidates.empty() ? std::filesystem::path() : candidates.back();
}

std::filesystem::path find_www_dir(shell::App& app) {
    std::vector<std::filesystem::path> candidates;
    // An empty TVL_WWW is still a candidate; joined with "index.html" it checks the current
    // directory.
    if (const char* named = std::getenv("TVL_WWW")) {
        candidates.emplace_back(named);
    }
    if (const auto resources = app.resource_dir()) {
        candidates.push_back(*resources / "www");
    }
    std::error_code error;
    const std::filesystem::path executable = platform::executable_path(error);
    if (!error && executable.has_parent_path()) {
        candidates.push_back(executable.parent_path() / "www");
    }
    return choose_www_dir(candidates);
}

}  // namespace tvl::app
