#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvl::shell {

// The room on a filesystem, in bytes: what this user may still write, and its whole size.
struct DiskSpace {
    std::uint64_t available = 0;
    std::uint64_t total = 0;
};

// A save may not leave its filesystem with less than this part of its size free (5%), nor with less
// than KEEP_FREE_CAP_BYTES when that is less: enough that the desktop and the program keep working,
// without keeping a large disk's many gigabytes away from the player's saves.
inline constexpr std::uint64_t KEEP_FREE_DIVISOR = 20;
inline constexpr std::uint64_t KEEP_FREE_CAP_BYTES = std::uint64_t{1} << 30;

// How much of a filesystem of this size a save leaves free at least.
std::uint64_t kept_free_bytes(std::uint64_t total);

// Why writing `more` bytes would leave the filesystem too full, or, with `more` 0, why it is too full
// already; nothing when there is room.
std::optional<std::string> too_full(const DiskSpace& space, std::uint64_t more);

// A size as people read it: bytes below 1 KiB, else KiB, MiB, GiB or TiB with one decimal.
std::string byte_size_text(std::uint64_t bytes);

}  // namespace tvl::shell
