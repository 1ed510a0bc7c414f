#pragma once

#include <string_view>

namespace tvl::shell {

// Shows a modal error message with one OK button and waits until the user dismisses it.
// Without a display the message goes to standard error instead. Main thread only.
void show_error_message_box(std::string_view title, std::string_view message);

}  // namespace tvl::shell
