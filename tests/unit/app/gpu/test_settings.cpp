/*
 * Tests for the GPU settings file. load_settings is a strict JSON reader that returns the "gpu"
 * string, or "auto" for any unreadable, empty or malformed document. encode_settings and
 * save_settings are checked down to exact bytes, folder creation and the error reported for each
 * failing step.
 */
#include "app/gpu/settings.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps concurrent runs apart. Any leftover from an
        // earlier run is removed first.
        root_ = fs::temp_directory_path() / ("tvl-settings-test-" + std::to_string(platform::current_process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path write(const std::string& bytes) const {
        const fs::path file = root_ / "settings.json";
        // Binary mode and trunc make the file hold exactly these bytes, with no newline
        // translation and nothing left from before.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
    // A failed read gives an empty string.
    static std::string read(const fs::path& file) { return platform::read_whole_file(file).value_or(""); }

    fs::path root_;
};

// Two shapes are accepted: an object whose top-level "gpu" member is a string, or an array holding
// exactly one string. A nested "gpu" is ignored. Escapes are decoded before the key is compared,
// while the value is returned as written, case and emptiness included (an empty string stays "").
// Documents with no value give "auto". So does any deviation from strict JSON: a BOM, comments,
// trailing commas or text, a duplicate key even when spelled with an escape, invalid UTF-8, or a
// non-string value.
TEST_F(SettingsTest, ReadsTheChoiceOnlyFromADocumentOfTheRecordsShape) {
    const std::string key = "10de-2504-397d1462-a1";
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        // Accepted forms.
        {"object", R"({"gpu":"10de-2504-397d1462-a1"})", key},
        {"pretty and surrounded by whitespace", " \t\r\n{\n  \"gpu\": \"10de-2504-397d1462-a1\"\n}\r\n ", key},
        {"other members before and after, nested",
         R"({"a":{"gpu":[1,{"b":null}]},"gpu":"10de-2504-397d1462-a1","z":[[[[true]]]],"n":-1.5e3})", key},
        {"array of one string", R"(["10de-2504-397d1462-a1"])", key},
        {"escaped key and value", R"({"g\u0070u":"\u0061uto"})", "auto"},
        {"empty string", R"({"gpu":""})", ""},
        {"value kept as written", R"({"gpu":"AUTO"})", "AUTO"},
        {"capital key is another member", R"({"GPU":"x","gpu":"y"})", "y"},
        // Documents without a value.
        {"empty file", "", "auto"},
        {"whitespace only", " \n\t\r", "auto"},
        {"empty object", "{}", "auto"},
        {"empty array", "[]", "auto"},
        {"only the key in capitals", R"({"GPU":"x"})", "auto"},
        // Failures.
        {"byte-order mark", "\xEF\xBB\xBF{\"gpu\":\"x\"}", "auto"},
        {"comment", "// c\n{\"gpu\":\"x\"}", "auto"},
        {"block comment", "{\"gpu\":/* c */\"x\"}", "auto"},
        {"duplicate", R"({"gpu":"x","gpu":"x"})", "auto"},
        {"duplicate spelled with an escape", R"({"gpu":"x","\u0067pu":"y"})", "auto"},
        {"number value", R"({"gpu":5})", "auto"},
        {"null value", R"({"gpu":null})", "auto"},
        {"boolean value", R"({"gpu":true})", "auto"},
        {"array value", R"({"gpu":["x"]})", "auto"},
        {"object value", R"({"gpu":{"x":1}})", "auto"},
        {"array of two strings", R"(["x","y"])", "auto"},
        {"array of a number", R"([1])", "auto"},
        {"array of an array", R"([["x"]])", "auto"},
        {"bare string", R"("x")", "auto"},
        {"bare number", "1", "auto"},
        {"true", "true", "auto"},
        {"false", "false", "auto"},
        {"null", "null", "auto"},
        {"trailing character", R"({"gpu":"x"}x)", "auto"},
        {"second document", R"({"gpu":"x"}{"gpu":"y"})", "auto"},
        {"missing comma", R"({"a":1 "gpu":"x"})", "auto"},
        {"missing colon", R"({"gpu" "x"})", "auto"},
        {"comma before brace", R"({"gpu":"x",})", "auto"},
        {"comma before bracket", R"(["x",])", "auto"},
        {"undefined escape", R"({"gpu":"\x"})", "auto"},
        {"malformed number elsewhere", R"({"a":01,"gpu":"x"})", "auto"},
        {"invalid UTF-8 in the value", "{\"gpu\":\"\xC3\x28\"}", "auto"},
        {"cut short", R"({"gpu":"x")", "auto"},
        {"cut inside the value", R"({"gpu":"x)", "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_settings(write(c.bytes)), c.expected);
    }
}

// Both a missing file and a path that is a folder give "auto".
TEST_F(SettingsTest, AFileThatCannotBeReadGivesAuto) {
    EXPECT_EQ(load_settings(root_ / "missing.json"), "auto");
    fs::create_directories(root_ / "folder.json");
    EXPECT_EQ(load_settings(root_ / "folder.json"), "auto");
}

TEST_F(SettingsTest, SavesTheExactBytes) {
    // Two-space indent and no trailing newline make exactly 19 bytes.
    EXPECT_EQ(encode_settings(Settings{}), "{\n  \"gpu\": \"auto\"\n}");
    EXPECT_EQ(encode_settings(Settings{}).size(), 19u);

    const fs::path file = root_ / "settings.json";
    // A falsy error_code means the save succeeded.
    ASSERT_FALSE(save_settings(file, Settings{"1002-73bf-0e3a1002-c1-1"}));
    EXPECT_EQ(read(file), "{\n  \"gpu\": \"1002-73bf-0e3a1002-c1-1\"\n}");
    EXPECT_EQ(load_settings(file), "1002-73bf-0e3a1002-c1-1");

    // A shorter record replaces a longer one whole.
    ASSERT_FALSE(save_settings(file, Settings{"auto"}));
    EXPECT_EQ(read(file), "{\n  \"gpu\": \"auto\"\n}");
}

// Every missing parent folder is created, and the file holds the 19-byte encoding of the default
// settings.
TEST_F(SettingsTest, SavingCreatesTheMissingFolders) {
    const fs::path file = root_ / "roaming" / "com.example" / "settings.json";
    ASSERT_FALSE(save_settings(file, Settings{"auto"}));
    EXPECT_EQ(load_settings(file), "auto");
    EXPECT_EQ(fs::file_size(file), 19u);
}

TEST_F(SettingsTest, SavingReportsTheFailingStep) {
    write("not a folder");
    // The parent path is a regular file, so folder creation reports not_a_directory.
    const std::error_code folder_error = save_settings(root_ / "settings.json" / "settings.json", Settings{});
    EXPECT_EQ(folder_error, std::errc::not_a_directory);

    fs::create_directories(root_ / "taken.json");
    const std::error_code file_error = save_settings(root_ / "taken.json", Settings{});
    // The target itself is a folder, so writing the file reports is_a_directory.
    EXPECT_EQ(file_error, std::errc::is_a_directory);
}

}  // namespace
}  // namespace tvl::app
