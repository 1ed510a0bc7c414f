/*
 * Checks the space saves must leave free on a filesystem and how refusals read. kept_free_bytes is
 * a twentieth of the total, capped at 1 GiB. too_full refuses when the free space minus the new
 * file would fall below that reserve, and gives nothing otherwise. byte_size_text writes sizes in
 * binary units with one decimal from 1024 bytes up, and in plain bytes below.
 */
#include "shell/saves/disk_reserve.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t GIB = 1024 * MIB;

TEST(DiskReserve, SavesKeepAOneInTwentyPartOfTheFilesystemFreeButNeverMoreThanOneGib) {
    EXPECT_EQ(kept_free_bytes(100 * MIB), 5 * MIB);
    // 20 GiB / 20 is exactly 1 GiB, the point where the cap begins.
    EXPECT_EQ(kept_free_bytes(20 * GIB), GIB);
    EXPECT_EQ(kept_free_bytes(2000 * GIB), GIB);
    EXPECT_EQ(kept_free_bytes(0), 0u);
}

TEST(DiskReserve, AFileFitsOnlyWhenItLeavesTheReserveFree) {
    struct Case {
        DiskSpace space;
        std::uint64_t more;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {{50 * MIB, 100 * MIB}, 45 * MIB, std::nullopt},
        {{50 * MIB, 100 * MIB}, 45 * MIB + 1,
         "the file (45.0 MiB) would leave less than 5.0 MiB of the filesystem's 100.0 MiB free (50.0 MiB free now)"},
        {{50 * MIB, 100 * MIB}, 0, std::nullopt},
        {{5 * MIB, 100 * MIB}, 0, std::nullopt},
        {{5 * MIB - 1, 100 * MIB}, 0,
         "less than 5.0 MiB of the filesystem's 100.0 MiB is free (5.0 MiB free)"},
        {{MIB, 100 * MIB}, 1, "the file (1 byte) would leave less than 5.0 MiB of the filesystem's 100.0 MiB free "
                              "(1.0 MiB free now)"},
        {{2 * GIB, 4000 * GIB}, GIB, std::nullopt},
        {{2 * GIB, 4000 * GIB}, GIB + 1, "the file (1.0 GiB) would leave less than 1.0 GiB of the filesystem's "
                                         "3.9 TiB free (2.0 GiB free now)"},
    };
    for (const auto& [space, more, refusal] : cases) {
        EXPECT_EQ(too_full(space, more), refusal) << space.available << " of " << space.total << " + " << more;
    }
}

TEST(DiskReserve, SizesReadAsPeopleSayThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},         {1, "1 byte"},  {1023, "1023 bytes"},    {1024, "1.0 KiB"},  {1536, "1.5 KiB"},
        {5 * MIB, "5.0 MiB"},   {GIB, "1.0 GiB"},        {1536 * GIB, "1.5 TiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(byte_size_text(bytes), text) << bytes;
    }
}

}  // namespace
}  // namespace tvl::shell
