#pragma once

#include "shell/result.hpp"
#include "shell/saves/disk_reserve.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tvl::shell {

// While a save is written, the room left is weighed again after each such part of it: asking for every
// piece the engine writes cost a call to the filesystem each time (a round trip on a network home
// folder), and a part is far less than the room a save leaves free.
inline constexpr std::uint64_t ROOM_CHECK_BYTES = 1024 * 1024;

// Keeps a save from leaving its filesystem too full while it is written: other saves and other programs
// write there too, and a length the engine did not announce could not be weighed before it began. The
// room is weighed at the save's first piece, after each further ROOM_CHECK_BYTES, and once more when it
// is whole, so that no part of it goes unweighed.
class RoomWatch {
public:
    // `space` tells the room left on the filesystem that `folder` (the download folder) is on.
    RoomWatch(std::function<Result<DiskSpace>()> space, std::filesystem::path folder);

    // `written` bytes of the save are written: why it must stop, when it must.
    std::optional<std::string> written(std::uint64_t written);
    // The whole save, `written` bytes, is written: why it may not stay, when it may not.
    std::optional<std::string> ended(std::uint64_t written);

private:
    std::optional<std::string> weigh(std::uint64_t written);

    std::function<Result<DiskSpace>()> space_;
    std::filesystem::path folder_;
    // How much had been written when the room was last weighed.
    std::optional<std::uint64_t> weighed_at_;
};

}  // namespace tvl::shell
