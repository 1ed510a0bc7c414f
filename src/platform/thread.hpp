#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tvl::platform {

// Runs the work on a new thread with the given stack size and name, and waits for it to end.
// Returns 0 when the thread ran, or the error number when it could not be started.
int run_on_thread_and_join(std::size_t stack_bytes, const std::string& name, const std::function<void()>& work);

}  // namespace tvl::platform
