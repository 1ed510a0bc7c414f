/*
 * Decides whether a filesystem has room for a write while a reserve stays free, and words the
 * refusal with readable sizes.
 */
#include "shell/saves/disk_reserve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tvl::shell {

// Example: a 100 GiB disk would keep 5 GiB, capped to 1 GiB; a 10 GiB disk keeps 512 MiB.
std::uint64_t kept_free_bytes(std::uint64_t total) { return std::min(total / KEEP_FREE_DIVISOR, KEEP_FREE_CAP_BYTES); }

std::optional<std::string> too_full(const DiskSpace& space, std::uint64_t more) {
    const std::uint64_t keep = kept_free_bytes(space.total);
    // Testing available >= keep first stops the unsigned subtraction from wrapping when less than
    // the reserve is free.
    if (space.available >= keep && space.available - keep >= more) {
        return std::nullopt;
    }
    const std::string kept =
        fmt::format("{} of the filesystem's {}", byte_size_text(keep), byte_size_text(space.total));
    if (more == 0) {
        return fmt::format("less than {} is free ({} free)", kept, byte_size_text(space.available));
    }
    return fmt::format("the file ({}) would leave less than {} free ({} free now)", byte_size_text(more), kept,
                       byte_size_text(space.available));
}

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::array<const char*, 4> UNITS{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return fmt::format("{} byte{}", bytes, bytes == 1 ? "" : "s");
    }
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Units stop at TiB, so larger sizes show as many TiB; 1536 bytes gives "1.5 KiB".
    while (size >= 1024 && unit + 1 < UNITS.size()) {
        size /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", size, UNITS[unit]);
}

}  // namespace tvl::shell
