#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

namespace tvl::platform {
namespace {

// The final component is opened without blocking (a FIFO would otherwise wait for a writer) and can
// never become the controlling terminal; regular files read the same either way.
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// False once the kernel has said it has no openat2 (older than 5.6, or a sandbox that hides it).
std::atomic<bool> openat2_available{true};

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

OpenResult failed(int error) { return OpenResult{ReadOnlyFile(), error}; }

// The result of an open call: the file, or the errno it left.
OpenResult opened(OwnedFd fd) { return fd ? OpenResult{ReadOnlyFile(std::move(fd)), 0} : failed(errno); }

// One openat2 call that follows no symbolic link (magic links of /proc included); with
// `beneath`, the path must also stay inside `dirfd`.
OwnedFd open_with_openat2(int dirfd, const std::string& path, bool beneath) {
    open_how how{};
    how.flags = FILE_FLAGS;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return OwnedFd(static_cast<int>(fd));
}

// The folder, its own links followed; the empty path is the working folder.
OwnedFd open_folder(const std::filesystem::path& folder) {
    return open_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The fallback: each folder component opened with O_NOFOLLOW | O_DIRECTORY, the last with
// O_NOFOLLOW, each relative to the one before. As no component is "..", the walk stays inside.
OpenResult open_by_walk(const std::filesystem::path& folder, std::span<const std::string> components) {
    OwnedFd current = open_folder(folder);
    if (!current) {
        return failed(errno);
    }
    for (const std::string& component : components.first(components.size() - 1)) {
        OwnedFd next = open_at(current.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!next) {
            return failed(errno);
        }
        current = std::move(next);
    }
    return opened(open_at(current.get(), components.back().c_str(), FILE_FLAGS | O_NOFOLLOW));
}

}  // namespace

std::optional<std::uint64_t> ReadOnlyFile::regular_file_size() const {
    struct stat status {};
    if (!fd_ || ::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool ReadOnlyFile::read_to_end(ByteBuffer& out, std::uint64_t expected_size) const {
    const std::size_t start = out.size();
    std::size_t filled = start;
    try {
        if (expected_size >= out.max_size() - start) {
            return false;
        }
        // Read straight into the caller's buffer, with room for one byte more than expected: a read
        // that stops short right at the expected size has met the end, and no further read is
        // needed to see it. A file that has grown meanwhile is read on to its new end.
        out.resize(start + static_cast<std::size_t>(expected_size) + 1);
        for (;;) {
            const ssize_t got = ::read(fd_.get(), out.data() + filled, out.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                out.resize(filled);
                return got == 0;
            }
            filled += static_cast<std::size_t>(got);
            if (filled < out.size()) {
                if (filled - start == expected_size) {
                    out.resize(filled);
                    return true;
                }
            } else {
                out.resize(filled + std::max<std::size_t>(filled - start, 8192));
            }
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out.resize(std::min(out.size(), filled));
    return false;
}

ReadOnlyFile::FillResult ReadOnlyFile::fill_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    FillResult result;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - out.size()) {
        result.error = EOVERFLOW;
        return result;
    }
    while (result.count < out.size()) {
        const ssize_t got = ::pread(fd_.get(), out.data() + result.count, out.size() - result.count,
                                    static_cast<off_t>(offset + result.count));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.error = errno;
        }
        if (got <= 0) {
            break;
        }
        result.count += static_cast<std::size_t>(got);
    }
    return result;
}

std::optional<ByteBuffer> ReadOnlyFile::read_exact_at(std::uint64_t offset, std::uint64_t count) const {
    try {
        ByteBuffer bytes;
        if (count > bytes.max_size()) {
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(count));
        const FillResult filled = fill_at(offset, bytes);
        if (filled.error != 0 || filled.count < bytes.size()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

OpenResult open_beneath(const std::filesystem::path& folder, std::span<const std::string> components,
                        BeneathMode mode) {
    if (components.empty() || !std::ranges::all_of(components, [](const std::string& c) { return plain_name(c); })) {
        return failed(EINVAL);
    }
    if (mode == BeneathMode::automatic && openat2_available.load(std::memory_order_relaxed)) {
        std::string relative = components.front();
        for (const std::string& component : components.subspan(1)) {
            relative += '/';
            relative += component;
        }
        // First the whole path in one call, following no link at all: with no ".." among the
        // components, a path without links cannot leave the folder. This is the common case, and
        // it costs no more than a plain open.
        const std::string whole = folder.empty() ? relative : folder.native() + '/' + relative;
        if (OwnedFd fd = open_with_openat2(AT_FDCWD, whole, false)) {
            return opened(std::move(fd));
        }
        if (errno == ELOOP) {
            // A link, in the folder's own path (allowed) or inside it (refused): open the folder,
            // following its links, and resolve the rest beneath it.
            const OwnedFd base = open_folder(folder);
            if (!base) {
                return failed(errno);
            }
            return opened(open_with_openat2(base.get(), relative, true));
        }
        // ENOSYS: the kernel has no openat2; EPERM: a seccomp filter may refuse it. The walk then
        // gives the answer (and the true error, should EPERM have been a real one).
        if (errno == ENOSYS) {
            openat2_available.store(false, std::memory_order_relaxed);
        } else if (errno != EPERM) {
            return failed(errno);
        }
    }
    return open_by_walk(folder, components);
}

}  // namespace tvl::platform
