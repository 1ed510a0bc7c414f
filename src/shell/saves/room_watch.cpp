/*
 * Weighs the room left as a save grows, every ROOM_CHECK_BYTES and again at its end, through the
 * given space function.
 */
#include "shell/saves/room_watch.hpp"

#include <fmt/format.h>

#include <utility>

namespace tvl::shell {

RoomWatch::RoomWatch(std::function<Result<DiskSpace>()> space, std::filesystem::path folder)
    : space_(std::move(space)), folder_(std::move(folder)) {}

std::optional<std::string> RoomWatch::written(std::uint64_t written) {
    // The first call weighs, weighed_at_ being empty; later ones only after 1 MiB more.
    if (weighed_at_ && written - *weighed_at_ < ROOM_CHECK_BYTES) {
        return std::nullopt;
    }
    return weigh(written);
}

std::optional<std::string> RoomWatch::ended(std::uint64_t written) { return weigh(written); }

std::optional<std::string> RoomWatch::weigh(std::uint64_t written) {
    weighed_at_ = written;
    const auto space = space_();
    if (!space) {
        return space.error().message;
    }
    if (const auto full = too_full(*space, 0)) {
        return fmt::format("in {} {} after {} of it were written", folder_.string(), *full, byte_size_text(written));
    }
    return std::nullopt;
}

}  // namespace tvl::shell
