/*
 * Takes a non-blocking exclusive flock on a file. The open descriptor is kept inside the returned
 * FileLock, so the lock lasts as long as that object.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace tvl::platform {

FileLock try_lock_file(const std::filesystem::path& file, bool create, std::error_code& error) {
    error.clear();
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    OwnedFd fd = open_at(AT_FDCWD, file.c_str(), flags, 0600);
    if (!fd) {
        error = std::error_code(errno, std::system_category());
        return FileLock();
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another holder has the lock, so error stays clear; that is how callers
        // tell a busy lock from a failure.
        if (errno != EWOULDBLOCK) {
            error = std::error_code(errno, std::system_category());
        }
        return FileLock();
    }
    return FileLock(std::move(fd));
}

// For callers that only need to know whether the lock was taken.
FileLock try_lock_file(const std::filesystem::path& file, bool create) {
    std::error_code ignored;
    return try_lock_file(file, create, ignored);
}

}  // namespace tvl::platform
