#pragma once

#include "platform/byte_buffer.hpp"
#include "platform/owned_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tvl::platform {

// A file opened for reading only; closed when the object goes. Others may read, write, rename and
// delete the file meanwhile.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    explicit ReadOnlyFile(OwnedFd fd) : fd_(std::move(fd)) {}

    bool is_open() const { return static_cast<bool>(fd_); }

    // The size of the file when it is a regular file; nothing when its metadata cannot be read or
    // it is anything else (a folder, a device, a pipe, a socket).
    std::optional<std::uint64_t> regular_file_size() const;

    // Appends everything from the current offset to the end of the file to `out`, reading straight
    // into it; `expected_size` (the size the caller saw) sizes the buffer, and a read that ends right
    // there is taken as the end without one more read to see it. A file that has grown is read on
    // to its end. False when a read fails or memory runs out (what was read stays in `out`).
    bool read_to_end(ByteBuffer& out, std::uint64_t expected_size) const;

    // Fills `out` with the bytes from `offset` on and gives how many it read: fewer than `out.size()`
    // only where the file ends. `error` is the errno of a read that failed (0 when none did).
    struct FillResult {
        std::size_t count = 0;
        int error = 0;
    };
    FillResult fill_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // Reads exactly `count` bytes from `offset` into a new buffer; nothing when the offset cannot be
    // reached, a read fails, the file ends before `count` bytes, or memory runs out.
    std::optional<ByteBuffer> read_exact_at(std::uint64_t offset, std::uint64_t count) const;

private:
    OwnedFd fd_;
};

// How `open_beneath` resolves the path inside the folder.
enum class BeneathMode {
    automatic,       // openat2(2) when the kernel has it, else the walk
    component_walk,  // one openat(2) with O_NOFOLLOW per component (for tests of the fallback)
};

// Opens `folder`/`components[0]`/.../`components[n-1]` for reading. The folder's own path is
// resolved as usual (links in it are followed; the empty path is the working folder); inside it no
// symbolic link is followed, in any component, and the path never leaves the folder. Every
// component must be a plain name (not empty, ".", ".." and without "/"; a NUL byte makes the open
// fail with EINVAL). Returns the file, or the errno of the failure (ELOOP or ENOTDIR for a link).
//
// With openat2(2), the whole path is first opened with RESOLVE_NO_SYMLINKS (one call, as cheap as a
// plain open); only when that meets a link is the folder opened and the rest resolved beneath it
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS. Without openat2 (kernels before 5.6, sandboxes that
// refuse it), each component is opened relative to the one before with O_NOFOLLOW.
struct OpenResult {
    ReadOnlyFile file;
    int error = 0;  // 0 when `file` is open
};
OpenResult open_beneath(const std::filesystem::path& folder, std::span<const std::string> components,
                        BeneathMode mode = BeneathMode::automatic);

}  // namespace tvl::platform
