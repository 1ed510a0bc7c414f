/*
 * Formats an operating system error code as the system's message followed by the number.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace tvl::platform {

std::string os_error_text(int code) {
    std::string message = std::system_category().message(code);
    // Trailing whitespace is trimmed so the number follows the message directly, as in "No such
    // file or directory (os error 2)".
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '\t')) {
        message.pop_back();
    }
    return fmt::format("{} (os error {})", message, code);
}

// Reads errno when called, so it must run before any other call that may change errno.
std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace tvl::platform
