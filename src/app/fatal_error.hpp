#pragma once

#include <string_view>

namespace tvl::app {

// Logs the message and shows it in an error message box titled with the product title; returns once
// the user has dismissed it. Ending the program is the caller's business. Main thread only.
void show_fatal_error(std::string_view message);

}  // namespace tvl::app
