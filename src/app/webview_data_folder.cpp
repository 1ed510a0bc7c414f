/*
 * Polls a lock file every DATA_FOLDER_POLL until it can be locked or no longer exists, or until
 * the whole-second limit has passed.
 */
#include "app/webview_data_folder.hpp"

#include "log/log.hpp"
#include "platform/file_lock.hpp"

#include <system_error>
#include <thread>

namespace tvl::app {

void wait_for_webview_data_folder(const std::filesystem::path& lockfile, std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto whole_seconds_waited = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    };
    for (;;) {
        std::error_code error;
        // A failed existence check counts as missing and ends the wait at once.
        if (!std::filesystem::exists(lockfile, error) || whole_seconds_waited() >= limit) {
            break;
        }
        if (platform::try_lock_file(lockfile, false)) {
            return;
        }
        std::this_thread::sleep_for(DATA_FOLDER_POLL);
    }
    // Checked again because the loop also ends when the file is missing; only running out of time
    // is logged.
    if (whole_seconds_waited() >= limit) {
        log::append_log("WebView2 data folder still in use");
    }
}

}  // namespace tvl::app
