#pragma once

#include <string>

namespace tvl::platform {

// The text of an operating-system error as every user-facing message shows it:
// the system's message without trailing white space, then " (os error {code})".
std::string os_error_text(int code);

// os_error_text of the calling thread's errno.
std::string last_os_error_text();

}  // namespace tvl::platform
