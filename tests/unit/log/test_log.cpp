/*
 * Tests the log. format_log_line renders a line from a time, a process id and a message.
 * append_log appends such a line to a file in the user's data folder, and starts the file over
 * once it is past LOG_SIZE_LIMIT. LogTest gives each test its own folder from TempLogFolder and
 * reads the log at the path it reports. The tests cover the line format, creating the folder, the
 * size limit, losing the line without error when the folder cannot be made, never writing through
 * a symlink, and whole lines from concurrent writers.
 */
#include "tests/support/temp_log_folder.hpp"
#include "config/identity.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tvl::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A missing file reads as an empty string.
std::string read_file(const fs::path& file) { return platform::read_whole_file(file).value_or(""); }

class LogTest : public testing::Test {
protected:
    fs::path log_file() const { return folder_.log_file(); }

    test::TempLogFolder folder_{"log-test"};
    // This is a reference into folder_. It is valid because folder_ is declared first, and members
    // are constructed in declaration order.
    const fs::path& root_ = folder_.root();
};

TEST(LogLine, Format) {
    const std::uint32_t pid = 4242;
    struct Case {
        system_clock::time_point now;
        const char* message;
        const char* expected;
    };
    // Times show whole seconds, so 1999 ms becomes 1, and times before the epoch become 0. An
    // empty message still keeps the space after the pid, and tabs and non-ASCII bytes are written
    // unescaped.
    const Case cases[] = {
        {system_clock::time_point(std::chrono::seconds(1'765'000'000)), "lan: hosting on port 41730",
         "[1765000000] pid 4242 lan: hosting on port 41730\n"},
        {system_clock::time_point(std::chrono::milliseconds(1'999)), "x", "[1] pid 4242 x\n"},
        {system_clock::time_point(std::chrono::seconds(-5)), "before 1970", "[0] pid 4242 before 1970\n"},
        {system_clock::time_point(std::chrono::seconds(7)), "", "[7] pid 4242 \n"},
        {system_clock::time_point(std::chrono::seconds(7)), "ümlaut\tand tab", "[7] pid 4242 ümlaut\tand tab\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_log_line(c.now, pid, c.message), c.expected);
    }
}

TEST_F(LogTest, CreatesTheFolderAndAppendsLines) {
    // A time before the epoch writes [0] in the file too. The second line uses the current time,
    // so only its end is checked.
    append_log("first", system_clock::time_point(std::chrono::seconds(-1)));
    append_log("second");
    const std::string pid = std::to_string(platform::current_process_id());
    const std::string content = read_file(log_file());
    EXPECT_TRUE(content.starts_with("[0] pid " + pid + " first\n")) << content;
    EXPECT_TRUE(content.ends_with(" pid " + pid + " second\n")) << content;
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
}

TEST_F(LogTest, SizeLimitDecidesBetweenAppendingAndBeginningAnew) {
    // The expected line for a time at the epoch, which each round appends.
    const std::string line = format_log_line(system_clock::time_point(), platform::current_process_id(), "next");
    // A file exactly at the limit is still appended to; one byte over makes append_log start anew.
    for (const std::uintmax_t size : {LOG_SIZE_LIMIT - 1, LOG_SIZE_LIMIT, LOG_SIZE_LIMIT + 1, 3 * LOG_SIZE_LIMIT}) {
        SCOPED_TRACE(size);
        fs::create_directories(log_file().parent_path());
        // Truncating refills the file to exactly `size` bytes in each round.
        std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        append_log("next", system_clock::time_point());
        const std::string content = read_file(log_file());
        if (size <= LOG_SIZE_LIMIT) {
            EXPECT_EQ(content.size(), size + line.size());
            EXPECT_TRUE(content.ends_with(line));
        } else {
            // Past the limit, the old content is gone and only the new line remains.
            EXPECT_EQ(content, line);
        }
    }
}

TEST_F(LogTest, UnusableFolderLosesTheLineQuietly) {
    // A regular file where the folder should be: creating the folder fails even for root.
    const fs::path blocker = root_ / "not-a-folder";
    std::ofstream(blocker) << "x";
    // Points the data folder at a regular file, so no folder can be made under it.
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    append_log("lost");
    // Reaching these checks shows append_log returned without throwing, and the blocking file is
    // unchanged.
    EXPECT_EQ(read_file(blocker), "x");
    EXPECT_FALSE(fs::exists(blocker / config::APP_IDENTIFIER));
}

// The data folder is the user's own, yet a link planted at the log's name must not have the lines
// appended to, or a file created, wherever it points.
TEST_F(LogTest, ALinkAtTheLogsNameIsNeverWrittenThrough) {
    fs::create_directories(log_file().parent_path());
    const fs::path existing = root_ / "player-file.txt";
    std::ofstream(existing) << "the player's own";
    const fs::path missing = root_ / "made-by-the-link";
    // An existing target must not be appended to, and a missing target must not be created.
    for (const fs::path& target : {existing, missing}) {
        SCOPED_TRACE(target);
        fs::remove(log_file());
        fs::create_symlink(target, log_file());
        append_log("through the link");
        // The link is still there as a link, neither replaced nor removed.
        EXPECT_TRUE(fs::is_symlink(log_file()));
    }
    EXPECT_EQ(read_file(existing), "the player's own");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogTest, NoDataFolderMeansNoLog) {
    const char* home = std::getenv("HOME");
    // HOME is saved so it can be restored for later tests; it is restored only if it was set.
    const std::string saved_home = home ? home : "";
    // A relative XDG_DATA_HOME is ignored; without HOME there is no folder at all.
    setenv("XDG_DATA_HOME", "relative-data-home", 1);
    unsetenv("HOME");
    append_log("nowhere");
    if (home) {
        setenv("HOME", saved_home.c_str(), 1);
    }
    // The relative value must not lead to a folder in the working directory.
    EXPECT_FALSE(fs::exists("relative-data-home"));
    EXPECT_FALSE(fs::exists(log_file()));
}

// Eight threads write 200 lines each, every line ending in 100 dots. A line broken by another
// writer would fail the start, end or pid check, or change the count.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    constexpr int threads = 8;
    constexpr int lines_per_thread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < lines_per_thread; ++i) {
                append_log("writer " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, '.'));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::istringstream content(read_file(log_file()));
    int count = 0;
    for (std::string line; std::getline(content, line); ++count) {
        ASSERT_TRUE(line.starts_with("[")) << line;
        ASSERT_TRUE(line.ends_with(std::string(100, '.'))) << line;
        ASSERT_NE(line.find(" pid "), std::string::npos) << line;
    }
    EXPECT_EQ(count, threads * lines_per_thread);
}

}  // namespace
}  // namespace tvl::log
