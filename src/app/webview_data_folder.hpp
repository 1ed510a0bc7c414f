#pragma once

#include <chrono>
#include <filesystem>

namespace tvl::app {

inline constexpr std::chrono::seconds DATA_FOLDER_WAIT{10};
inline constexpr std::chrono::milliseconds DATA_FOLDER_POLL{150};

// Waits until the browser data folder's lock file is missing or free (another copy of the program,
// such as the one a restart replaces, may still hold it), for at most `limit` counted in whole
// seconds. Gives up with a log line; never fails.
void wait_for_webview_data_folder(const std::filesystem::path& lockfile, std::chrono::seconds limit = DATA_FOLDER_WAIT);

}  // namespace tvl::app
