#include "platform/process_wait.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tvl::platform {

ProcessWait wait_for_process(std::uint32_t pid, std::chrono::milliseconds timeout) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return ProcessWait::CannotOpen;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        return ProcessWait::CannotOpen;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ProcessWait outcome = ProcessWait::Ended;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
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
