#include "shell/saves/room_watch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {
namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * KIB;

// A filesystem of 100 MiB (5 MiB kept free) that a save fills as it is written, and how often its room
// was asked for.
struct FillingDisk {
    std::uint64_t free_at_start;
    std::uint64_t written = 0;
    int asked = 0;

    RoomWatch watch() {
        return RoomWatch(
            [this]() -> Result<DiskSpace> {
                ++asked;
                return DiskSpace{free_at_start - written, 100 * MIB};
            },
            "/home/player/Downloads");
    }
};

// Writes the pieces in turn, then ends the save; gives the first refusal, or nothing when the save may
// stay.
std::optional<std::string> save(FillingDisk& disk, const std::vector<std::uint64_t>& pieces) {
    RoomWatch watch = disk.watch();
    for (const std::uint64_t piece : pieces) {
        disk.written += piece;
        if (auto refusal = watch.written(disk.written)) {
            return refusal;
        }
    }
    return watch.ended(disk.written);
}

TEST(RoomWatch, TheLastPartOfASaveIsWeighedAsWellAsTheFirst) {
    // 1,400 KiB in pieces of 600 KiB (weighed), 500 KiB and 300 KiB (less than a MiB since): the floor is
    // crossed by the last 800 KiB alone.
    FillingDisk disk{.free_at_start = 6 * MIB + 200 * KIB};
    EXPECT_EQ(save(disk, {600 * KIB, 500 * KIB, 300 * KIB}),
              "in /home/player/Downloads less than 5.0 MiB of the filesystem's 100.0 MiB is free (4.8 MiB free) "
              "after 1.4 MiB of it were written");
    EXPECT_EQ(disk.asked, 2);

    FillingDisk roomy{.free_at_start = 7 * MIB};
    EXPECT_EQ(save(roomy, {600 * KIB, 500 * KIB, 300 * KIB}), std::nullopt);
}

TEST(RoomWatch, TheRoomIsAskedForOncePerMibWrittenNotForEveryPiece) {
    FillingDisk disk{.free_at_start = 90 * MIB};
    // 10 MiB in pieces of 64 KiB: at the first piece, after each further MiB, and at the end.
    EXPECT_EQ(save(disk, std::vector<std::uint64_t>(160, 64 * KIB)), std::nullopt);
    EXPECT_EQ(disk.asked, 1 + 9 + 1);

    // Mid-way: a save that leaves too little room is stopped at the next weighing, 1 MiB after the one
    // at its first piece, 64 KiB in.
    FillingDisk small{.free_at_start = 7 * MIB};
    EXPECT_EQ(save(small, std::vector<std::uint64_t>(160, 64 * KIB)),
              "in /home/player/Downloads less than 5.0 MiB of the filesystem's 100.0 MiB is free (4.9 MiB free) "
              "after 2.1 MiB of it were written");
}

TEST(RoomWatch, ARoomThatCannotBeToldStopsTheSave) {
    RoomWatch watch([]() -> Result<DiskSpace> { return failure("cannot read the room left: Input/output error"); },
                    "/home/player/Downloads");
    EXPECT_EQ(watch.written(1), "cannot read the room left: Input/output error");
    EXPECT_EQ(watch.ended(1), "cannot read the room left: Input/output error");
}

}  // namespace
}  // namespace tvl::shell
