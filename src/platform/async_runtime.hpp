#pragma once

#include <functional>

namespace tvl::platform {

// Runs the job on the async runtime's pool for blocking work (file reads and the like), never on
// the caller's thread. The runtime is created by its first use.
void spawn_blocking(std::function<void()> job);

}  // namespace tvl::platform
