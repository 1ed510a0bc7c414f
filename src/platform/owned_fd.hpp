#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tvl::platform {

// A file descriptor that is closed when the object goes; moves hand it on.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it from now on.
    int release() { return std::exchange(fd_, -1); }

private:
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_ = -1;
};

// openat(2), tried again when a signal cuts it short; on failure the descriptor is not open and errno
// says why.
inline OwnedFd open_at(int folder_fd, const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder_fd, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return OwnedFd(fd);
}

}  // namespace tvl::platform
