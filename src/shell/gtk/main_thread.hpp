#pragma once

#include <functional>

namespace tvl::shell::gtk {

// Runs the work on the main thread's event loop; at once when called on the main thread itself
// while it owns the loop.
void run_on_main_thread(std::function<void()> work);

}  // namespace tvl::shell::gtk
