/*
 * Tests the choice of a file for a page's download. safe_download_name turns a suggested name into
 * a single file name, and reserve_download_file picks a free name in a folder and creates that
 * file empty. The ReserveDownloadFile fixture gives each test its own temp folder, plus helpers to
 * seed files, read them back and list the folder. The reservation tests check the chosen path,
 * that the file is created empty, that existing files keep their content and that nothing else
 * appears.
 */
#include "platform/process.hpp"
#include "shell/download_destination.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::string suggested;
    std::string saved;
};

TEST(SafeDownloadName, APageCannotNameAFileOutsideTheFolderNorAHiddenOne) {
    // The expected names show that separators and control characters each become one underscore,
    // leading and trailing dots and spaces are dropped, and a name left empty is replaced by
    // FALLBACK_DOWNLOAD_NAME. The tab in "\t.x" becomes an underscore, so its dot is no longer
    // leading.
    const std::vector<NameCase> cases = {
        {"save.json", "save.json"},
        {"Save game 3 (final).json", "Save game 3 (final).json"},
        {"naïve ✓.txt", "naïve ✓.txt"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\boot.ini", "_.._boot.ini"},
        {"dir/sub/shot.png", "dir_sub_shot.png"},
        {".bashrc", "bashrc"},
        {". . .profile", "profile"},
        {"..", std::string(FALLBACK_DOWNLOAD_NAME)},
        {".", std::string(FALLBACK_DOWNLOAD_NAME)},
        {"", std::string(FALLBACK_DOWNLOAD_NAME)},
        {"   ", std::string(FALLBACK_DOWNLOAD_NAME)},
        {"\t.x", "_.x"},
        {"save.json. . ", "save.json"},
        {"line\nbreak\ttab\x7f.txt", "line_break_tab_.txt"},
        {"/", "_"},
    };
    for (const auto& [suggested, saved] : cases) {
        EXPECT_EQ(safe_download_name(suggested), saved) << "suggested: " << suggested;
    }
}

TEST(SafeDownloadName, ALongNameIsCutBeforeItsExtensionAndNeverInsideACharacter) {
    const std::string stem(300, 'a');
    const std::string cut = safe_download_name(stem + ".json");
    // Only the stem is shortened. The 5 bytes of ".json" stay, and the 300 a's are cut to fill the
    // rest of MAX_DOWNLOAD_NAME_BYTES.
    EXPECT_EQ(cut, std::string(MAX_DOWNLOAD_NAME_BYTES - 5, 'a') + ".json");

    // Two-byte characters that end one byte past the limit lose the whole last character.
    std::string wide;
    while (wide.size() <= MAX_DOWNLOAD_NAME_BYTES) {
        wide += "é";
    }
    // "x" plus whole two-byte é characters has an odd length, so an odd result shows that no é was
    // split. The last two bytes being é confirm it.
    const std::string wide_cut = safe_download_name("x" + wide);
    EXPECT_LE(wide_cut.size(), MAX_DOWNLOAD_NAME_BYTES);
    EXPECT_EQ(wide_cut.size() % 2, 1u) << "an é was cut in two";
    EXPECT_EQ(wide_cut.substr(wide_cut.size() - 2), "é");

    // An extension as long as the rest is no extension to keep.
    const std::string long_extension = "a." + std::string(300, 'b');
    // With no short extension to keep, the name is simply cut to its first MAX_DOWNLOAD_NAME_BYTES
    // bytes.
    EXPECT_EQ(safe_download_name(long_extension), long_extension.substr(0, MAX_DOWNLOAD_NAME_BYTES));
}

class ReserveDownloadFile : public testing::Test {
protected:
    ReserveDownloadFile() { fs::create_directories(folder_); }
    ~ReserveDownloadFile() override { fs::remove_all(folder_); }

    void write(const std::string& name, const std::string& text) const { std::ofstream(folder_ / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream file(folder_ / name);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    // The process id in the folder name keeps test processes that run at once from sharing a
    // folder. The destructor removes the folder.
    const fs::path folder_ = fs::temp_directory_path() /
                             ("tvl-download-" + std::to_string(platform::current_process_id()));
};

TEST_F(ReserveDownloadFile, TakenNamesAreNumberedAndNothingThatExistsIsTouched) {
    struct Case {
        std::string suggested;
        std::vector<std::string> existing;
        std::string reserved;
    };
    // The number goes before the last extension, or at the end when there is none, and the lowest
    // free number is used. A free plain name is used even when numbered forms exist. The
    // suggestion is made safe before numbering, so "../.profile" is checked as "_.profile".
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
    for (const auto& [suggested, existing, reserved] : cases) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const auto& name : existing) {
            // Each file gets distinct content, so any overwrite shows in the read-back below.
            write(name, "earlier " + name);
        }
        const auto path = reserve_download_file(folder_, suggested);
        ASSERT_TRUE(path) << suggested << ": " << path.error().message;
        EXPECT_EQ(*path, folder_ / reserved) << suggested;
        EXPECT_EQ(fs::file_size(*path), 0u) << suggested;
        for (const auto& name : existing) {
            EXPECT_EQ(read(name), "earlier " + name) << suggested;
        }
        std::set<std::string> expected(existing.begin(), existing.end());
        expected.insert(reserved);
        EXPECT_EQ(names(), expected) << suggested;
    }
}

TEST_F(ReserveDownloadFile, ALinkOfTheNameCountsAsTakenAndIsNotFollowed) {
    const fs::path outside = folder_.string() + "-outside";
    // The link points at a path that does not exist, so following it would create a file outside
    // the folder.
    fs::create_symlink(outside, folder_ / "save.json");
    const auto path = reserve_download_file(folder_, "save.json");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, folder_ / "save (1).json");
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ReserveDownloadFile, EveryNumberTakenOrAFolderItCannotWriteToFailsWithTheReason) {
    write("save.json", "");
    // Fills the plain name and every numbered form up to MAX_DOWNLOAD_NAME_NUMBER, so no name is
    // free.
    for (int number = 1; number <= MAX_DOWNLOAD_NAME_NUMBER; ++number) {
        write("save (" + std::to_string(number) + ").json", "");
    }
    const auto full = reserve_download_file(folder_, "save.json");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "cannot save save.json in " + folder_.string() +
                                        ": the name and its 999 numbered forms are taken");

    // A folder that does not exist makes the create fail. The error carries the full path and the
    // system's reason.
    const auto missing = reserve_download_file(folder_ / "missing", "save.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "cannot create " + (folder_ / "missing" / "save.json").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tvl::shell
