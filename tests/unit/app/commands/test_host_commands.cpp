/*
 * Calls the host command functions directly rather than through the dispatcher: gpu_info with
 * serialize_gpu_info, set_gpu and toggle_fullscreen. The fixture fills an AppState with paths
 * under a temporary log folder and scripts an in-memory adapter factory with two adapters. Its
 * services count restarts and check that the restart gets the same app that was passed in. The
 * factory lambda captures the fixture, so any edit to script_ after SetUp changes what the next
 * listing sees. Log messages are read back from the temporary folder to check what set_gpu
 * records.
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/commands/host_commands.hpp"
#include "app/gpu/settings.hpp"
#include "config/identity.hpp"
#include "platform/memory_adapter_factory.hpp"
#include "platform/process.hpp"
#include "shell/memory/memory_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;
using shell::WindowOperation;

// Keys of the two scripted adapters: FAST is the key gpu_info lists for the "Fast" description and
// SLOW the key for "Slow".
constexpr const char* FAST = "10de-2504-00000000-00";
constexpr const char* SLOW = "8086-4680-00000000-00";

// Builds an adapter description for the script. The UTF-16 name is copied into the fixed
// description array, which must be at least as long as the name, and only the low half of the LUID
// is set.
platform::AdapterDescription described(std::u16string_view name, std::uint32_t vendor, std::uint32_t device,
                                       std::uint32_t luid_low) {
    platform::AdapterDescription description;
    std::copy(name.begin(), name.end(), description.description.begin());
    description.vendor_id = vendor;
    description.device_id = device;
    description.luid = {luid_low, 0};
    return description;
}

class HostCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        state_.startup.www = root_ / "www";
        // The settings file sits in a roaming subfolder that does not exist yet, so a save has to
        // create it. Placing a plain file at that path makes the save fail.
        state_.startup.settings_path = root_ / "roaming" / "settings.json";
        state_.startup.running_adapter = "auto";
        // The script holds Slow at index 0 and Fast at index 1. The high-performance index picks
        // Fast and the minimum-power index picks Slow, and the listing then puts Fast first.
        script_.adapters = {described(u"Slow", 0x8086, 0x4680, 16), described(u"Fast", 0x10de, 0x2504, 256)};
        script_.high_performance_first = 1;
        script_.minimum_power_first = 0;
        services_.make_adapter_factory = [this] { return platform::create_memory_adapter_factory(script_); };
        // Fails the test if set_gpu hands the restart hook any app other than the one it was
        // given.
        services_.start_restart = [this](shell::App& app) {
            EXPECT_EQ(&app, &app_);
            ++restarts_;
        };
    }

    std::vector<std::string> log_messages() const { return folder_.log_messages(); }

    test::TempLogFolder folder_{"host-test"};
    const fs::path& root_ = folder_.root();
    shell::MemoryApp app_;
    AppState state_;
    platform::MemoryAdapterScript script_;
    HostServices services_;
    int restarts_ = 0;
};

// choice is read from the settings file, which yields "auto" when no file exists; started is the
// running adapter. The adapters are listed afresh on each call, so dropping Fast from the script
// leaves only Slow.
TEST_F(HostCommandsTest, GpuInfoReadsTheChoiceAndListsTheAdaptersAfresh) {
    state_.startup.running_adapter = SLOW;
    GpuInfo info = gpu_info(state_.startup, services_.make_adapter_factory);
    EXPECT_EQ(info.choice, "auto");
    EXPECT_EQ(info.started, SLOW);
    ASSERT_EQ(info.adapters.size(), 2u);
    EXPECT_EQ(info.adapters[0].key, FAST);

    // save_settings returns a falsy value on success, hence ASSERT_FALSE.
    ASSERT_FALSE(save_settings(state_.startup.settings_path, Settings{FAST}));
    script_.adapters.pop_back();
    info = gpu_info(state_.startup, services_.make_adapter_factory);
    EXPECT_EQ(info.choice, FAST);
    EXPECT_EQ(info.started, SLOW);
    ASSERT_EQ(info.adapters.size(), 1u);
    EXPECT_EQ(info.adapters[0].key, SLOW);
}

// Adapter fields are written under camelCase names in the order of the GpuAdapter initialiser:
// key, name, vendorId, deviceId, vramMb, luid, highPerformance, powerSaving.
TEST_F(HostCommandsTest, GpuInfoSerialisesInFieldOrder) {
    GpuInfo info{"auto", "x", {}};
    EXPECT_EQ(serialize_gpu_info(info).dump(), R"({"choice":"auto","started":"x","adapters":[]})");
    info.adapters = {GpuAdapter{"k", "n", 1, 2, 3, "0,1", false, true}};
    EXPECT_EQ(serialize_gpu_info(info).dump(),
              R"({"choice":"auto","started":"x","adapters":[{"key":"k","name":"n","vendorId":1,"deviceId":2,)"
              R"("vramMb":3,"luid":"0,1","highPerformance":false,"powerSaving":true}]})");
}

// A choice is accepted when it is "auto" or exactly matches a listed key, compared
// case-sensitively. An accepted choice is saved and logged, and the answer is true, with one
// restart, only when it differs from the running adapter. For example FAST while running on SLOW
// answers true and restarts once, and FAST on FAST answers false. "auto" is accepted even with no
// adapters present.
TEST_F(HostCommandsTest, SetGpuSavesKnownChoicesAndRestartsWhenTheyDifferFromTheRunningOne) {
    struct Case {
        const char* started;
        std::string choice;
        bool adapters_present;
        std::optional<bool> answer;  // empty: the error below
        std::string error;
    };
    const Case cases[] = {
        {"auto", "auto", true, false, ""},
        {FAST, "auto", true, true, ""},
        {"auto", FAST, true, true, ""},
        {SLOW, FAST, true, true, ""},
        {FAST, FAST, true, false, ""},
        {"auto", "auto", false, false, ""},
        {"auto", "AUTO", true, std::nullopt, "no graphics card AUTO"},
        {"auto", "10DE-2504-00000000-00", true, std::nullopt, "no graphics card 10DE-2504-00000000-00"},
        {"auto", "", true, std::nullopt, "no graphics card "},
        {"auto", FAST, false, std::nullopt, std::string("no graphics card ") + FAST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started + std::string(" -> ") + c.choice);
        // Removes everything under the folder root, so each case starts without the settings file
        // an earlier case saved.
        fs::remove_all(root_);
        restarts_ = 0;
        state_.startup.running_adapter = c.started;
        // resize keeps both scripted adapters or drops them both.
        script_.adapters.resize(c.adapters_present ? 2 : 0);

        const auto result = set_gpu(app_, state_.startup, c.choice, services_);
        if (c.answer) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *c.answer);
            EXPECT_EQ(load_settings(state_.startup.settings_path), c.choice);
            // One log line per accepted choice, in the form "gpu choice <choice> (running on
            // <started>)", e.g. "gpu choice auto (running on auto)".
            EXPECT_EQ(log_messages(),
                      (std::vector<std::string>{"gpu choice " + c.choice + " (running on " + c.started + ")"}));
            EXPECT_EQ(restarts_, *c.answer ? 1 : 0);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
            EXPECT_FALSE(fs::exists(state_.startup.settings_path));
            EXPECT_TRUE(log_messages().empty());
            EXPECT_EQ(restarts_, 0);
        }
    }
}

// A plain file named roaming where the settings folder should be makes the save fail. The
// operating system's error text becomes the message, and nothing is logged or restarted.
TEST_F(HostCommandsTest, SetGpuGivesTheFileErrorWhenTheSettingsCannotBeWritten) {
    std::ofstream(root_ / "roaming") << "a file where the folder should be";
    const auto result = set_gpu(app_, state_.startup, FAST, services_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
    EXPECT_TRUE(log_messages().empty());
    EXPECT_EQ(restarts_, 0);
}

// Entering fullscreen asks IsFullscreen, then IsMaximized, storing the answer in was_maximized
// before SetFullscreen. Leaving calls SetFullscreen, then Maximize only when was_maximized is set,
// and keeps that flag. A failing IsFullscreen stops at once with its error. A failing IsMaximized
// counts as not maximised and the toggle carries on without error. A failing SetFullscreen or
// Maximize returns its error, after was_maximized was already updated.
TEST_F(HostCommandsTest, ToggleFullscreen) {
    struct Case {
        const char* what;
        bool fullscreen;
        bool maximized;
        bool was_maximized;
        std::optional<WindowOperation> failing;
        std::string error;  // empty: success
        std::vector<WindowOperation> operations;
        bool fullscreen_after;
        bool was_maximized_after;
    };
    using enum WindowOperation;
    const Case cases[] = {
        {"enter from maximised", false, true, false, {}, "", {IsFullscreen, IsMaximized, SetFullscreen}, true, true},
        {"enter from windowed", false, false, true, {}, "", {IsFullscreen, IsMaximized, SetFullscreen}, true, false},
        {"leave into maximised", true, false, true, {}, "", {IsFullscreen, SetFullscreen, Maximize}, false, true},
        {"leave into windowed", true, false, false, {}, "", {IsFullscreen, SetFullscreen}, false, false},
        {"state unknown", false, true, true, IsFullscreen, "e", {IsFullscreen}, false, true},
        {"maximised unknown",
         false,
         true,
         true,
         IsMaximized,
         "",
         {IsFullscreen, IsMaximized, SetFullscreen},
         true,
         false},
        {"entering fails",
         false,
         true,
         false,
         SetFullscreen,
         "e",
         {IsFullscreen, IsMaximized, SetFullscreen},
         false,
         true},
        {"maximising fails", true, false, true, Maximize, "e", {IsFullscreen, SetFullscreen, Maximize}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell::WindowOptions options;
        options.label = c.what;
        options.fullscreen = c.fullscreen;
        options.maximized = c.maximized;
        shell::MemoryWindow window(options, nullptr);
        if (c.failing) {
            window.fail(*c.failing, "e");
        }
        // was_maximized carries over between calls, so each case sets it before toggling.
        state_.fullscreen.was_maximized = c.was_maximized;

        const auto result = toggle_fullscreen(window, state_.fullscreen);
        EXPECT_EQ(result ? "" : result.error().message, c.error);
        EXPECT_EQ(window.operations(), c.operations);
        EXPECT_EQ(window.state().fullscreen, c.fullscreen_after);
        EXPECT_EQ(state_.fullscreen.was_maximized, c.was_maximized_after);
    }
}

// The window starts neither fullscreen nor maximised. Entering overwrites the preset true with the
// real false, so leaving does not maximise.
TEST_F(HostCommandsTest, ToggleFullscreenTwiceComesBackToTheWindowedPlacement) {
    shell::WindowOptions options;
    options.label = "main";
    shell::MemoryWindow window(options, nullptr);
    state_.fullscreen.was_maximized = true;
    ASSERT_TRUE(toggle_fullscreen(window, state_.fullscreen));
    ASSERT_TRUE(toggle_fullscreen(window, state_.fullscreen));
    EXPECT_FALSE(window.state().fullscreen);
    EXPECT_FALSE(window.state().maximized);
}

}  // namespace
}  // namespace tvl::app
