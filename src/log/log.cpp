/*
 * Formats timestamped log lines and appends them to app.log in the local data folder, deleting the
 * file first once it has grown past LOG_SIZE_LIMIT; every filesystem error is swallowed.
 */
#include "log/log.hpp"

#include "config/identity.hpp"
#include "platform/append_file.hpp"
#include "platform/process.hpp"
#include "platform/user_dirs.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace tvl::log {

std::string format_log_line(std::chrono::system_clock::time_point now, std::uint32_t pid, std::string_view message) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Times before 1970 clamp to zero, so such a line begins "[0]".
    const std::uint64_t seconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
    return fmt::format("[{}] pid {} {}\n", seconds, pid, message);
}

void append_log(std::string_view message) { append_log(message, std::chrono::system_clock::now()); }

void append_log(std::string_view message, std::chrono::system_clock::time_point now) {
    const auto base = platform::local_data_base();
    // Without a local data folder the line is lost.
    if (!base) {
        return;
    }
    const std::filesystem::path folder = *base / config::APP_IDENTIFIER;
    const std::filesystem::path file = folder / "app.log";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // file_size fails on a missing file and sets the error, so nothing is removed; a 262,145-byte
    // log is removed, and the line starts a new file.
    if (const auto size = std::filesystem::file_size(file, ignored); !ignored && size > LOG_SIZE_LIMIT) {
        std::filesystem::remove(file, ignored);
    }
    platform::append_in_one_write(file, format_log_line(now, platform::current_process_id(), message));
}

}  // namespace tvl::log
