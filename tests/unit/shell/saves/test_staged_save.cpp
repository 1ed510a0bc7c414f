/*
 * Checks StagedSave, which gives the browser engine a file to write inside a fresh private folder
 * and then publishes it into the download folder under a free name. begin takes the download
 * folder and candidate parent folders. It uses the first candidate on the download folder's
 * filesystem whose entries no other user can rename, makes an owner-only folder in it, and clears
 * private folders of ended saves. publish moves the file in under the sanitised name or its
 * numbered forms, never replacing or following what already sits at a name. The private folder is
 * removed whether publish ran or not. renameat2 is overridden so flagged renames can be made to
 * fail.
 */
#include "platform/process.hpp"
#include "shell/saves/download_destination.hpp"
#include "shell/saves/staged_save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tvl::shell::testing_renames {
// Set, renameat2 refuses every flag with EINVAL, as on filesystems that cannot rename without
// replacing (some network and FUSE filesystems); each refusal is counted.
bool refuse_flags = false;
// Counts the refused flagged renames; the fallback test expects one per name tried.
int refused = 0;
}  // namespace tvl::shell::testing_renames

// Defined with C linkage in the test program, so calls to renameat2 reach this instead of the C
// library's; all other calls go straight to the system call.
extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
    // Only flagged renames are refused; a plain rename with flags 0 still works, as it does on
    // those filesystems.
    if (tvl::shell::testing_renames::refuse_flags && flags != 0) {
        ++tvl::shell::testing_renames::refused;
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, old_folder, old_name, new_folder, new_name, flags));
}

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;

// Another user of the machine; the tests run as root, which may give it folders.
constexpr uid_t OTHER_USER = 65534;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Only direct entries, by name; used to prove nothing extra is left behind.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.insert(entry.path().filename().string());
    }
    return found;
}

// A download folder and a folder of the program's own beside it, on the temporary folder's filesystem.
class StagedSaveTest : public testing::Test {
protected:
    // Clears leftovers of an earlier run that had the same process id, then makes both folders.
    StagedSaveTest() {
        fs::remove_all(root_);
        fs::create_directories(downloads_);
        fs::create_directories(own_);
    }
    ~StagedSaveTest() override { fs::remove_all(root_); }

    // Saves the text as the engine would write it, under the suggested name.
    Result<fs::path> save(const std::string& suggested, const std::string& text,
                          const std::function<void()>& meanwhile = [] {}) const {
        // own_ is listed before downloads_, so it is tried first and downloads_ serves only as the
        // fallback.
        auto stage = StagedSave::begin(downloads_, {own_, downloads_});
        if (!stage) {
            return stage.error();
        }
        write(stage->file(), text);
        meanwhile();
        // publish picks the name only now, after meanwhile has had its chance to plant something
        // there.
        return stage->publish(suggested);
    }

    const fs::path root_ = fs::temp_directory_path() / ("tvl-staged-" + std::to_string(platform::current_process_id()));
    const fs::path downloads_ = root_ / "Downloads";
    const fs::path own_ = root_ / "own";
};

TEST_F(StagedSaveTest, TakenNamesAreNumberedAndNothingThatExistsIsTouched) {
    struct Case {
        std::string suggested;
        std::vector<std::string> existing;
        std::string saved;
    };
    // Numbers go before the last extension only, so archive.tar.gz becomes "archive.tar (1).gz". A
    // gap in the numbering is harmless since the plain name is tried first. The sanitised form of
    // ../.profile is numbered like any other name.
    const std::vector<Case> cases = {
        {"save.json", {}, "save.json"},
        {"save.json", {"save.json"}, "save (1).json"},
        {"save.json", {"save.json", "save (1).json", "save (2).json"}, "save (3).json"},
        {"save.json", {"save (1).json"}, "save.json"},
        {"README", {"README"}, "README (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"../.profile", {"_.profile"}, "_ (1).profile"},
        {"", {"download"}, "download (1)"},
    };
    for (const auto& [suggested, existing, saved] : cases) {
        // Each case starts from an empty download folder.
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        for (const auto& name : existing) {
            write(downloads_ / name, "earlier " + name);
        }
        const auto path = save(suggested, "the save");
        ASSERT_TRUE(path) << suggested << ": " << path.error().message;
        EXPECT_EQ(*path, downloads_ / saved) << suggested;
        EXPECT_EQ(read(*path), "the save") << suggested;
        for (const auto& name : existing) {
            EXPECT_EQ(read(downloads_ / name), "earlier " + name) << suggested;
        }
        std::set<std::string> expected(existing.begin(), existing.end());
        expected.insert(saved);
        EXPECT_EQ(names_in(downloads_), expected) << suggested;
        // publish also removes the private folder, leaving own_ empty.
        EXPECT_TRUE(names_in(own_).empty()) << suggested << ": the private folder is gone";
    }
}

// Another user who may write in the download folder swaps a link in while the engine writes.
TEST_F(StagedSaveTest, ALinkThatAppearsAtTheNameDuringTheSaveIsNeitherFollowedNorReplaced) {
    // Both link targets lie outside the download folder; neither may be written or created through
    // the link.
    const fs::path victim = root_ / "victim.txt";
    struct Case {
        const char* what;
        fs::path target;
    };
    const Case cases[] = {{"a link to a file of the user's", victim}, {"a link to nothing", root_ / "missing.txt"}};
    for (const Case& c : cases) {
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        write(victim, "the user's own");
        const auto path =
            save("save.json", "the page's bytes", [&] { fs::create_symlink(c.target, downloads_ / "save.json"); });
        ASSERT_TRUE(path) << c.what << ": " << path.error().message;
        EXPECT_EQ(*path, downloads_ / "save (1).json") << c.what;
        EXPECT_EQ(read(*path), "the page's bytes") << c.what;
        EXPECT_EQ(read(victim), "the user's own") << c.what;
        EXPECT_FALSE(fs::exists(root_ / "missing.txt")) << c.what;
        EXPECT_TRUE(fs::is_symlink(downloads_ / "save.json")) << c.what;
    }
}

TEST_F(StagedSaveTest, WhereRenamingCannotRefuseToReplaceTheFileIsLinkedInPlaceAndStillReplacesNothing) {
    write(downloads_ / "save.json", "earlier");
    // Every flagged rename fails, forcing the fallback of linking the file under the name, which
    // refuses to replace just as the flagged rename does.
    testing_renames::refuse_flags = true;
    testing_renames::refused = 0;
    const auto path = save("save.json", "the save",
                           [&] { fs::create_symlink(root_ / "victim.txt", downloads_ / "save (1).json"); });
    testing_renames::refuse_flags = false;
    ASSERT_TRUE(path) << path.error().message;
    // save.json holds a file, save (1).json the planted link, and save (2).json is free; each was
    // tried first with a refused rename.
    EXPECT_EQ(testing_renames::refused, 3) << "each name was first tried with a rename";
    EXPECT_EQ(*path, downloads_ / "save (2).json");
    EXPECT_EQ(read(*path), "the save");
    EXPECT_EQ(read(downloads_ / "save.json"), "earlier");
    EXPECT_TRUE(fs::is_symlink(downloads_ / "save (1).json"));
    // The link's target must not have been created through it.
    EXPECT_FALSE(fs::exists(root_ / "victim.txt"));
    EXPECT_TRUE(names_in(own_).empty()) << "the private folder is gone";
}

TEST_F(StagedSaveTest, TheEngineWritesInAFreshPrivateFolderOfTheProgramsOwn) {
    auto stage = StagedSave::begin(downloads_, {own_, downloads_});
    ASSERT_TRUE(stage) << stage.error().message;
    const fs::path folder = stage->file().parent_path();
    EXPECT_EQ(folder.parent_path(), own_);
    // begin only makes the folder; the file appears when the engine writes it.
    EXPECT_FALSE(fs::exists(stage->file())) << "the engine makes the file";
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    // Owner-only permissions, so no other user can enter the folder or place anything in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto other = StagedSave::begin(downloads_, {own_, downloads_});
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_NE(other->file().parent_path(), folder) << "each save has a folder of its own";
}

TEST_F(StagedSaveTest, ASaveThatEndsUnpublishedLeavesNothing) {
    {
        auto stage = StagedSave::begin(downloads_, {own_, downloads_});
        ASSERT_TRUE(stage) << stage.error().message;
        write(stage->file(), "half of it");
        // Anything else the engine left in the private folder goes too when the stage is destroyed
        // unpublished.
        write(stage->file().parent_path() / "download.part", "the engine's own leftover");
    }
    EXPECT_TRUE(names_in(downloads_).empty());
    EXPECT_TRUE(names_in(own_).empty());
}

// Each parent is a folder of `mode` owned by `owner`, on the temporary folder's filesystem.
TEST_F(StagedSaveTest, OnlyAFolderWhoseEntriesNoOtherUserCanRenameHoldsTheEngineFile) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool chosen;
    };
    // A parent is chosen only when no one but the user can rename entries in it. That means it is
    // owned by the user and writable by nobody else, or it is sticky and owned by the user, since
    // in a sticky folder only an entry's owner or the folder's owner may rename the entry.
    const Case cases[] = {
        {"the user's own folder", 0755, ::getuid(), true},
        {"the user's own folder open to the group", 0775, ::getuid(), false},
        {"the user's own folder open to all", 0777, ::getuid(), false},
        {"a sticky folder open to all", 01777, ::getuid(), true},
        {"a sticky folder of another user", 01777, OTHER_USER, false},
        {"a folder of another user", 0755, OTHER_USER, false},
    };
    for (const Case& c : cases) {
        const fs::path parent = root_ / "parent";
        fs::remove_all(parent);
        fs::create_directories(parent);
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        // Giving the folder to another user needs root.
        ASSERT_EQ(::chown(parent.c_str(), c.owner, ::getgid()), 0) << "the tests run as root";
        auto stage = StagedSave::begin(downloads_, {parent, own_});
        ASSERT_TRUE(stage) << c.what << ": " << stage.error().message;
        // When the parent is not chosen, begin falls back to own_, the second candidate.
        EXPECT_EQ(stage->file().parent_path().parent_path(), c.chosen ? parent : own_) << c.what;
    }
}

// The id of a process that has ended.
pid_t ended_process() {
    // The child exits at once and is reaped, so its id no longer names a running process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// A program killed mid-save left its private folder with part of the file; the next save clears what
// is sure to be abandoned, and only that.
TEST_F(StagedSaveTest, PrivateFoldersOfEndedSavesAreRemovedAndNothingElse) {
    // The prefix, an ended process's id and a hex suffix: the only kind of entry begin removes.
    const std::string ended = ".tvl-saving-" + std::to_string(ended_process()) + "-00112233aabbccdd";
    // Each kept entry differs from the removed one in one way: the process still runs, another
    // owner, a file or a link instead of a folder, no process id in the name, or no prefix at all.
    const std::vector<std::string> kept = {
        ".tvl-saving-1-00112233aabbccdd",  // a process that runs: a save in progress
        ".tvl-saving-" + std::to_string(ended_process()) + "-of-another-user",
        ".tvl-saving-" + std::to_string(ended_process()) + "-a-file",
        ".tvl-saving-" + std::to_string(ended_process()) + "-a-link",
        ".tvl-saving-not-a-process",
        "save.json",
    };
    fs::create_directories(own_ / ended);
    write(own_ / ended / "download", "half of a file");
    fs::create_directories(own_ / kept[0]);
    write(own_ / kept[0] / "download", "being written");
    fs::create_directories(own_ / kept[1]);
    ASSERT_EQ(::chown((own_ / kept[1]).c_str(), OTHER_USER, ::getgid()), 0) << "the tests run as root";
    write(own_ / kept[2], "a file");
    const fs::path linked = root_ / "linked";
    fs::create_directories(linked);
    write(linked / "download", "the user's own");
    // A link to a folder holding a file; clearing must not follow it into linked.
    fs::create_directory_symlink(linked, own_ / kept[3]);
    fs::create_directories(own_ / kept[4]);
    write(own_ / kept[5], "a file");

    auto stage = StagedSave::begin(downloads_, {own_});
    ASSERT_TRUE(stage) << stage.error().message;
    std::set<std::string> expected(kept.begin(), kept.end());
    // The new stage's private folder is the only entry added to own_.
    expected.insert(stage->file().parent_path().filename().string());
    EXPECT_EQ(names_in(own_), expected);
    EXPECT_EQ(read(own_ / kept[0] / "download"), "being written");
    EXPECT_EQ(read(linked / "download"), "the user's own");
}

TEST_F(StagedSaveTest, WithoutAFolderItCanTrustOnTheFilesystemTheSaveIsRefused) {
    // The download folder becomes writable by all without the sticky bit, and it is the only
    // candidate, so no folder qualifies.
    ASSERT_EQ(::chmod(downloads_.c_str(), 0777), 0);
    const auto refused = StagedSave::begin(downloads_, {downloads_});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "cannot save in " + downloads_.string() +
                  ": other users may rename what is in it, and no folder of the program's own is on its "
                  "filesystem to write the file in first");
}

// /dev/shm, where the machine has it, is another filesystem than the temporary folder.
TEST_F(StagedSaveTest, AFolderOnAnotherFilesystemIsPassedOver) {
    struct stat temp {};
    struct stat shm {};
    // Skips when /dev/shm is missing or on the same device as the test root.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.c_str(), &temp) != 0 || shm.st_dev == temp.st_dev) {
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    const fs::path elsewhere = fs::path("/dev/shm") / root_.filename();
    fs::create_directories(elsewhere);
    auto stage = StagedSave::begin(downloads_, {elsewhere, downloads_});
    // Removed before the checks, so a failed assertion does not leave it behind.
    fs::remove_all(elsewhere);
    ASSERT_TRUE(stage) << stage.error().message;
    // The /dev/shm candidate lies on another device and is passed over, so the next candidate, the
    // download folder itself, holds the private folder.
    EXPECT_EQ(stage->file().parent_path().parent_path(), downloads_);
}

TEST_F(StagedSaveTest, AMissingFolderOrEveryNameTakenFailsWithTheReason) {
    const auto missing = StagedSave::begin(downloads_ / "missing", {own_});
    ASSERT_FALSE(missing);
    // Messages end with the system's error text and its errno number.
    EXPECT_EQ(missing.error().message, "cannot open the download folder " + (downloads_ / "missing").string() +
                                           ": No such file or directory (os error 2)");

    write(root_ / "file", "");
    const auto file = StagedSave::begin(root_ / "file", {own_});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message,
              "cannot open the download folder " + (root_ / "file").string() + ": Not a directory (os error 20)");

    write(downloads_ / "save.json", "");
    // Fills the plain name and every numbered form up to MAX_DOWNLOAD_NAME_NUMBER, so no name is
    // left free.
    for (int number = 1; number <= MAX_DOWNLOAD_NAME_NUMBER; ++number) {
        write(downloads_ / ("save (" + std::to_string(number) + ").json"), "");
    }
    const auto full = save("save.json", "one too many");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "cannot save save.json in " + downloads_.string() +
                                        ": the name and its 999 numbered forms are taken");
    // The failed publish still removes the private folder.
    EXPECT_TRUE(names_in(own_).empty());
}

// The superuser may write anywhere: as root, the save is begun by a child process that runs as another
// user, who owns the folder.
TEST_F(StagedSaveTest, AFolderTheUserMayNotWriteInIsRefusedWithTheReason) {
    const fs::path read_only = root_ / "read-only";
    fs::create_directories(read_only);
    // Read-only for everyone, so begin must find it cannot write there and report the permission
    // error.
    ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
    const std::string expected =
        "cannot write in the download folder " + read_only.string() + ": Permission denied (os error 13)";
    const auto refused_with_reason = [&] {
        const auto stage = StagedSave::begin(read_only, {read_only});
        return !stage && stage.error().message == expected;
    };
    // Without root the refusal can be checked directly; root bypasses permissions, so a child
    // process must drop to another user.
    if (::geteuid() != 0) {
        EXPECT_TRUE(refused_with_reason());
        return;
    }
    // With OTHER_USER as owner, the child that becomes that user owns the folder and still cannot
    // write in it under 0555.
    ASSERT_EQ(::chown(read_only.c_str(), OTHER_USER, OTHER_USER), 0);
    const pid_t child = ::fork();
    // The group is changed before the user, since after dropping the user id the group could no
    // longer be changed; the result returns through the exit status because expectations in a
    // forked child do not reach the parent.
    if (child == 0) {
        ::_exit(::setgid(OTHER_USER) == 0 && ::setuid(OTHER_USER) == 0 && refused_with_reason() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not refused with: " << expected;
}

TEST_F(StagedSaveTest, PublishingWithoutTheEnginesFileFails) {
    auto stage = StagedSave::begin(downloads_, {own_});
    ASSERT_TRUE(stage) << stage.error().message;
    const auto published = stage->publish("save.json");
    ASSERT_FALSE(published);
    // publish reports the missing engine file before making any name in the download folder.
    EXPECT_EQ(published.error().message, "the browser engine wrote no file to " + stage->file().string());
    EXPECT_TRUE(names_in(downloads_).empty());
}

TEST_F(StagedSaveTest, TheSpaceIsThatOfTheDownloadFoldersFilesystem) {
    auto stage = StagedSave::begin(downloads_, {own_});
    ASSERT_TRUE(stage) << stage.error().message;
    const auto space = stage->space();
    ASSERT_TRUE(space) << space.error().message;
    // Compared against std::filesystem's view of the same folder; available is only bounded, since
    // it changes while the test runs.
    const fs::space_info expected = fs::space(downloads_);
    EXPECT_EQ(space->total, expected.capacity);
    EXPECT_GT(space->available, 0u);
    EXPECT_LE(space->available, space->total);
}

}  // namespace
}  // namespace tvl::shell
