#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tvl::platform {

FileLock try_lock_file(const std::filesystem::path& file, bool create, std::error_code& error) {
    error.clear();
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd;
    do {
        fd = ::open(file.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::error_code(errno, std::system_category());
        return FileLock();
    }
    FileLock lock{OwnedFd(fd)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            error = std::error_code(errno, std::system_category());
        }
        return FileLock();
    }
    return lock;
}

FileLock try_lock_file(const std::filesystem::path& file, bool create) {
    std::error_code ignored;
    return try_lock_file(file, create, ignored);
}

}  // namespace tvl::platform
