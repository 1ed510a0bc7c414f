#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tvl::platform {
namespace {

int open_retrying(const std::filesystem::path& file, int flags) {
    int fd;
    do {
        fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    const int fd = open_retrying(file, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> bytes(std::in_place);
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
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
    ::close(fd);
    return bytes;
}

std::error_code write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
    const int fd = open_retrying(file, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return {errno, std::system_category()};
    }
    std::error_code result;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = {errno, std::system_category()};
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && !result && errno != EINTR) {
        result = {errno, std::system_category()};
    }
    return result;
}

}  // namespace tvl::platform
