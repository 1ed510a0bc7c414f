#pragma once

#include <chrono>
#include <cstdint>

namespace tvl::platform {

enum class ProcessWait {
    Ended,       // the process ended (or the wait failed)
    TimedOut,    // still running when the time was up
    CannotOpen,  // no such process, or no right to watch it
};

// Waits until the process ends, at most for the timeout.
ProcessWait wait_for_process(std::uint32_t pid, std::chrono::milliseconds timeout);

}  // namespace tvl::platform
