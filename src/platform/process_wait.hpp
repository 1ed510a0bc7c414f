#pragma once

#include <chrono>
#include <cstdint>

namespace tvl::platform {

enum class ProcessWait {
    Ended,       // the process ended (or the wait failed)
    TimedOut,    // still running when the time was up
    CannotOpen,  // no such process, or no right to watch it
};

// Waits until the process ends, at most for the timeout: through a process descriptor, or by looking
// at the process again and again where the system refuses one.
ProcessWait wait_for_process(std::uint32_t pid, std::chrono::milliseconds timeout);

// The wait without a process descriptor. A process that has ended but is not yet reaped by its
// parent still counts as running.
ProcessWait wait_for_process_by_polling(std::uint32_t pid, std::chrono::milliseconds timeout);

}  // namespace tvl::platform
