/*
 * Waits, with a timeout, for another process to end. wait_for_process opens a process descriptor
 * and polls it, and it becomes readable when the process exits. Where the kernel lacks pidfd_open
 * or refuses it, the wait falls back to probing the process with signal 0 every 50 ms until it is
 * gone or the deadline passes.
 */
#include "platform/process_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tvl::platform {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{50};

// Signal 0 sends nothing and only checks the process. EPERM means the process exists but may not
// be signalled.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

ProcessWait wait_for_process_by_polling(std::uint32_t pid, std::chrono::milliseconds timeout) {
    // Zero would address the caller's process group in kill, and a larger value would turn
    // negative as a pid_t, which names a group.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return ProcessWait::CannotOpen;
    }
    const auto process = static_cast<pid_t>(pid);
    if (!process_exists(process)) {
        return ProcessWait::CannotOpen;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_exists(process)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ProcessWait::TimedOut;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return ProcessWait::Ended;
}

ProcessWait wait_for_process(std::uint32_t pid, std::chrono::milliseconds timeout) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return ProcessWait::CannotOpen;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        // A kernel without the call, or a sandbox that refuses it: the process is still there to wait for.
        if (errno == ENOSYS || errno == EPERM || errno == EACCES) {
            return wait_for_process_by_polling(pid, timeout);
        }
        return ProcessWait::CannotOpen;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ProcessWait outcome = ProcessWait::Ended;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        // A deadline already passed is clamped to 0, so poll returns at once instead of waiting
        // forever as it would for -1.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            outcome = ProcessWait::TimedOut;
        }
        break;
    }
    ::close(fd);
    return outcome;
}

}  // namespace tvl::platform
