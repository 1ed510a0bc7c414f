#pragma once

#include "platform/owned_fd.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace tvl::platform {

// An open file descriptor holding an exclusive flock(2); the lock ends when it is released.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(OwnedFd fd) : fd_(std::move(fd)) {}

    explicit operator bool() const { return static_cast<bool>(fd_); }

private:
    OwnedFd fd_;
};

// Opens the file for writing (creating it with mode 0600 when `create` is set), never through a symbolic
// link at its name (ELOOP), and takes an exclusive lock without waiting. An empty FileLock when the file cannot be opened or another process holds it;
// `error` then tells which: set when the file could not be opened or locked, clear when it is held.
FileLock try_lock_file(const std::filesystem::path& file, bool create, std::error_code& error);
FileLock try_lock_file(const std::filesystem::path& file, bool create);

}  // namespace tvl::platform
