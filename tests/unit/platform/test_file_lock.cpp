/*
 * Tests try_lock_file, which opens a file, creating it when asked, and takes a lock on it. It
 * returns a FileLock that converts to false when no lock was taken, and sets `error` on failure.
 * Each test works in a per-process folder under the temp directory, emptied before and after the
 * test.
 */
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The process id in the name keeps test processes running in parallel out of each other's
    // folder.
    const fs::path root_ = fs::temp_directory_path() / ("tvl-file-lock-" + std::to_string(current_process_id()));
};

TEST_F(FileLockTest, CreatesTheFileAndHoldsItAgainstASecondLock) {
    const fs::path file = root_ / "instance.lock";
    std::error_code error;
    const FileLock first = try_lock_file(file, true, error);
    ASSERT_TRUE(first) << error.message();
    // A newly created lock file is readable and writable only by its owner.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Even within this process, a second attempt is refused while the first FileLock lives.
    const FileLock second = try_lock_file(file, true, error);
    EXPECT_FALSE(second);
    // A held lock gives false with no error, which keeps "someone else holds it" apart from a
    // failure.
    EXPECT_FALSE(error) << "a held lock is no error: " << error.message();
}

// A link planted at the lock's name would have the lock created, or opened for writing, wherever it
// points.
TEST_F(FileLockTest, ALinkAtTheNameIsNeverFollowed) {
    const fs::path existing = root_ / "player-file.txt";
    ASSERT_FALSE(write_whole_file(existing, "the player's own"));
    // The missing target lies in its own folder, so only opening through the link could create it.
    const fs::path missing = root_ / "elsewhere" / "made-by-the-link";
    fs::create_directories(missing.parent_path());
    for (const fs::path& target : {existing, missing}) {
        SCOPED_TRACE(target);
        const fs::path link = root_ / "instance.lock";
        fs::remove(link);
        fs::create_symlink(target, link);
        // Whether or not creation is asked for, the link is refused with ELOOP.
        for (const bool create : {true, false}) {
            std::error_code error;
            EXPECT_FALSE(try_lock_file(link, create, error));
            EXPECT_EQ(error.value(), ELOOP) << error.message();
        }
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // The target is unchanged and was not created.
    EXPECT_EQ(read_whole_file(existing), "the player's own");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace tvl::platform
