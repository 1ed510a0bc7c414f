/*
 * Checks safe_download_name, which turns a name a page suggests into one plain file name for the
 * download folder. Slashes, backslashes and control characters become underscores. Leading dots
 * and spaces are then stripped, and trailing ones too. An empty result falls back to
 * FALLBACK_DOWNLOAD_NAME. Names over MAX_DOWNLOAD_NAME_BYTES are cut on a UTF-8 character
 * boundary, keeping an extension when it is short.
 */
#include "shell/saves/download_destination.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::shell {
namespace {

struct NameCase {
    std::string suggested;
    std::string saved;
};

TEST(SafeDownloadName, APageCannotNameAFileOutsideTheFolderNorAHiddenOne) {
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
    // 300 bytes of stem plus ".json" exceed the limit; the stem is shortened so the 5-byte
    // extension still fits.
    EXPECT_EQ(cut, std::string(MAX_DOWNLOAD_NAME_BYTES - 5, 'a') + ".json");

    // Two-byte characters that end one byte past the limit lose the whole last character.
    std::string wide;
    // Adds two-byte é's until past the limit; with the leading x every whole-character cut has an
    // odd length.
    while (wide.size() <= MAX_DOWNLOAD_NAME_BYTES) {
        wide += "é";
    }
    const std::string wide_cut = safe_download_name("x" + wide);
    EXPECT_LE(wide_cut.size(), MAX_DOWNLOAD_NAME_BYTES);
    EXPECT_EQ(wide_cut.size() % 2, 1u) << "an é was cut in two";
    EXPECT_EQ(wide_cut.substr(wide_cut.size() - 2), "é");

    // An extension as long as the rest is no extension to keep.
    const std::string long_extension = "a." + std::string(300, 'b');
    // An extension this long is not kept aside, so the name is cut plainly at the limit.
    EXPECT_EQ(safe_download_name(long_extension), long_extension.substr(0, MAX_DOWNLOAD_NAME_BYTES));
}

}  // namespace
}  // namespace tvl::shell
