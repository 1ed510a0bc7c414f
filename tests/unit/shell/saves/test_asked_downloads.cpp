#include "shell/saves/asked_downloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tvl::shell {
namespace {

using namespace std::chrono_literals;
using Clock = AskedDownloads::Clock;

const Clock::time_point START{};
const std::string BLOB_1 = "blob:game://localhost/1";
const std::string BLOB_2 = "blob:game://localhost/2";
const std::string BLOB_3 = "blob:game://localhost/3";

TEST(AskedDownloads, TheEngineTakesEachAskedDownloadOnceAtItsDecision) {
    AskedDownloads downloads;
    // Three asked in one turn, each decided on right behind its asking.
    downloads.asked("f-1", BLOB_1, "a.txt", START);
    EXPECT_EQ(downloads.claim(BLOB_1, START), "a.txt");
    downloads.asked("f-2", BLOB_2, "", START);
    EXPECT_EQ(downloads.claim(BLOB_2, START), "");
    downloads.asked("f-3", BLOB_3, "c.txt", START);
    EXPECT_EQ(downloads.claim(BLOB_3, START), "c.txt");
    for (const char* id : {"f-1", "f-2", "f-3"}) {
        downloads.turn_ended(id);
    }
    EXPECT_EQ(downloads.claim(BLOB_1, START), std::nullopt) << "each asking serves one download";

    // A navigation that no page asked to save is no asked download.
    downloads.asked("f-4", BLOB_1, "a.txt", START);
    EXPECT_EQ(downloads.claim(BLOB_2, START), std::nullopt);
    EXPECT_EQ(downloads.claim("data:,x", START), std::nullopt);

    // A download asked inside another's asking (a page's listener follows a link in a frame of its own) is
    // decided on first, and each gets its own name.
    downloads.asked("top-1", "data:,same", "outer.txt", START);
    downloads.asked("frame-1", "data:,same", "inner.txt", START);
    EXPECT_EQ(downloads.claim("data:,same", START), "inner.txt");
    EXPECT_EQ(downloads.claim("data:,same", START), "outer.txt");
}

// The page cancels its own download in its listener of the navigation: the engine never decides on it.
TEST(AskedDownloads, ADownloadThePageCancelledIsGoneOnceItsTurnEnds) {
    AskedDownloads downloads;
    // Asked and cancelled during a click; 20 s later the page asks for the same address again.
    downloads.asked("f-1", BLOB_1, "cancelled.txt", START);
    downloads.turn_ended("f-1");
    downloads.asked("f-2", BLOB_1, "later.txt", START + 20s);
    EXPECT_EQ(downloads.claim(BLOB_1, START + 20s), "later.txt");
    EXPECT_EQ(downloads.claim(BLOB_1, START + 20s), std::nullopt);

    // Cancelled, then navigated to as no download in the same turn.
    downloads.asked("f-3", BLOB_2, "save.txt", START);
    downloads.turn_ended("f-3");
    EXPECT_EQ(downloads.claim(BLOB_2, START), std::nullopt);

    // A turn whose end never came: its frame went away first.
    downloads.asked("f-4", BLOB_3, "save.txt", START);
    EXPECT_EQ(downloads.claim(BLOB_3, START + ASKED_DOWNLOAD_WAIT + 1ms), std::nullopt);
}

TEST(AskedDownloads, DownloadsAreKnownByTheStartOfTheirAddressAndFewAreKept) {
    AskedDownloads downloads;
    const std::string head = "data:," + std::string(DOWNLOAD_KEY_BYTES, 'x');
    downloads.asked("f-1", head + "1", "one", START);
    EXPECT_EQ(downloads.claim(head + "2", START), "one");

    // A page that asks again and again (and cancels) keeps only its latest.
    downloads.asked("f-0", "data:,first", "first", START);
    for (std::size_t i = 1; i <= ASKED_DOWNLOADS_KEPT; ++i) {
        downloads.asked("f-" + std::to_string(i), "data:,later" + std::to_string(i), "later", START);
    }
    EXPECT_EQ(downloads.claim("data:,first", START), std::nullopt);
    EXPECT_EQ(downloads.claim("data:,later1", START), "later");
}

}  // namespace
}  // namespace tvl::shell
