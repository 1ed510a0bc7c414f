/*
 * Reads and writes whole files with raw POSIX calls on an owned descriptor: reads gather 16 KiB
 * chunks until end of file, writes repeat until every byte is out, and both retry after EINTR.
 */
#include "platform/whole_file.hpp"

#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tvl::platform {
namespace {

OwnedFd open_file(const std::filesystem::path& file, int flags) {
    // Close-on-exec keeps the descriptor from child processes, O_NOCTTY keeps a terminal from
    // becoming the controlling one, and 0644 matters only when O_CREAT makes the file.
    return open_at(AT_FDCWD, file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    const OwnedFd fd = open_file(file, O_RDONLY);
    if (!fd) {
        return std::nullopt;
    }
    // Starts as an empty string, so an empty file reads as present and empty, not as a failure.
    std::optional<std::string> bytes(std::in_place);
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            bytes.reset();
            break;
        }
        bytes->append(buffer.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

std::error_code write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
    OwnedFd fd = open_file(file, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) {
        return {errno, std::system_category()};
    }
    std::error_code result;
    while (!bytes.empty()) {
        // A short write only advances the view; the loop writes the rest.
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = {errno, std::system_category()};
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A write-back error of some filesystems shows only here.
    if (::close(fd.release()) != 0 && !result && errno != EINTR) {
        // The close error is kept only when no write failed first; an interrupted close is not
        // reported.
        result = {errno, std::system_category()};
    }
    return result;
}

}  // namespace tvl::platform
