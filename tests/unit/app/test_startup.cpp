/*
 * Tests start-up helpers that work outside setup: reading a previous instance's process id from
 * "--after", mapping every window label to the "main" placement, waiting for a previous process,
 * and bringing the window forward on a second launch. The last test saves a window labelled
 * "main-2" through the placement plugin. It then shows the placement file keeps it under "main"
 * and restores it to a new "main" window.
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/startup.hpp"
#include "app/window/window_state.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "shell/memory/memory_app.hpp"
#include "shell/placement/window_placement.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tvl::app {
namespace {

TEST(PreviousInstance, OnlyTheFirstAfterWithAnUnsigned32BitNumberCounts) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint32_t> pid;
    };
    // The cases pin the parse. Only an exact "--after" followed by a separate argument counts, and
    // that argument must be decimal digits with at most a leading "+". The value must lie in 0 to
    // 4294967295, the first match wins, and the first argument is scanned too.
    const Case cases[] = {
        {{"Tarvello"}, std::nullopt},
        {{"Tarvello", "--after", "42"}, 42},
        {{"Tarvello", "--after", "+42"}, 42},
        {{"Tarvello", "--after", "-42"}, std::nullopt},
        {{"Tarvello", "--after", "42x"}, std::nullopt},
        {{"Tarvello", "--after", " 42"}, std::nullopt},
        {{"Tarvello", "--after", "+"}, std::nullopt},
        {{"Tarvello", "--after", ""}, std::nullopt},
        {{"Tarvello", "--after"}, std::nullopt},
        {{"Tarvello", "--after", "4294967295"}, 4294967295u},
        {{"Tarvello", "--after", "4294967296"}, std::nullopt},
        {{"Tarvello", "--after", "99999999999999999999999"}, std::nullopt},
        {{"Tarvello", "--after", "0"}, 0u},
        {{"Tarvello", "--after", "5", "--after", "7"}, 5},
        {{"Tarvello", "--other", "--after", "5"}, 5},
        {{"--after", "9"}, 9},
        {{"Tarvello", "--AFTER", "5"}, std::nullopt},
        {{"Tarvello", "--after=5"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            // The brackets make empty and space-padded arguments visible in a failure message.
            joined += "[" + arg + "]";
        }
        EXPECT_EQ(previous_instance_id(c.args), c.pid) << joined;
    }
}

TEST(WindowStateLabel, EveryLabelSharesTheMainPlacement) {
    // The retry labels main-1, main-4 and even an empty label all map to "main", so every attempt
    // shares one saved placement.
    for (const char* label : {"main", "main-1", "main-4", "other", ""}) {
        EXPECT_EQ(window_state_label(label), "main") << label;
    }
}

TEST(PreviousInstance, AProcessStillRunningAfterTheWaitIsLogged) {
    const test::TempLogFolder folder("startup-test");
    const std::string self = std::to_string(platform::current_process_id());
    // The test's own process id is always running, so the wait runs until its limit and logs one
    // line. The test therefore takes about 15 seconds.
    wait_for_previous_instance({"Tarvello", "--after", self});
    EXPECT_EQ(folder.log_messages(), std::vector<std::string>{"process " + self + " still running after 15s"});
}

TEST(SecondInstance, BeforeTheWindowExistsNothingHappensAndAfterwardsTheWindowComesToTheFront) {
    shell::MemoryApp app;
    // With no "main" window, a second launch changes nothing, whatever arguments and working
    // folder it brings.
    on_second_instance(app, {"Tarvello", "--other"}, "/home");
    EXPECT_TRUE(app.windows().empty());

    shell::WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(app.create_window(options));
    const auto window = app.memory_window("main");
    window->set_minimized(true);
    // Once the window exists, a second launch restores it from minimised, shows it and focuses it.
    on_second_instance(app, {"Tarvello"}, "");
    EXPECT_FALSE(window->minimized());
    EXPECT_TRUE(window->state().visible);
    EXPECT_TRUE(window->focused());
}

TEST(WindowStateLabel, AWindowLabelledMain2KeepsItsPlacementUnderMain) {
    const test::TempLogFolder folder("placement-label-test");
    shell::MemoryApp app;
    app.set_roaming_data_dir(folder.root());
    shell::WindowPlacementPlugin plugin(
        shell::WindowPlacementOptions{WINDOW_STATE_FLAGS, window_state_label, std::nullopt, {}, {}});
    shell::WindowOptions options;
    options.label = "main-2";
    ASSERT_TRUE(app.create_window(options));
    const shell::WindowPlacement placed{900, 500, 40, 30, false, true, true, false};
    ASSERT_TRUE(app.memory_window("main-2")->apply_placement(placed, WINDOW_STATE_FLAGS));
    ASSERT_TRUE(plugin.save(app, WINDOW_STATE_FLAGS));
    ASSERT_TRUE(app.memory_window("main-2")->destroy());

    // value() throws if the file cannot be read, which fails the test.
    const auto saved = nlohmann::json::parse(platform::read_whole_file(folder.root() / ".window-state.json").value());
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved.contains("main"));
    options.label = "main";
    const auto window = app.create_window(options);
    ASSERT_TRUE(window);
    // Creating the window does not apply the placement by itself; the plugin's on_window_created
    // restores it from the file saved under "main".
    plugin.on_window_created(app, **window);
    EXPECT_EQ(app.memory_window("main")->state(), placed);
}

}  // namespace
}  // namespace tvl::app
