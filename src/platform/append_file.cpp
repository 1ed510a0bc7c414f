/*
 * Appends a block of bytes to a file with a single write call.
 */
#include "platform/append_file.hpp"

#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tvl::platform {

bool append_in_one_write(const std::filesystem::path& file, std::string_view bytes) {
    const OwnedFd fd = open_at(AT_FDCWD, file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (!fd) {
        return false;
    }
    ssize_t written;
    // Retried only when interrupted. A short write is not continued and returns false.
    do {
        written = ::write(fd.get(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace tvl::platform
