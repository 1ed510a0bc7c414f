/*
 * Tests how the main window is opened. open_main_window creates it hidden from
 * main_window_options, then shows and focuses it. After each failed attempt it logs the error,
 * pauses and retries under the label "main-N". After the fifth failure it reports the error and
 * ends the process with code 1. The pause is passed in, and recording_pause stores each requested
 * duration instead of sleeping, so the tests run at once and can check the pauses.
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/window/init_script.hpp"
#include "app/window/main_window.hpp"
#include "config/identity.hpp"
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
using std::chrono::milliseconds;

const shell::WindowUrl GAME_URL = shell::WindowUrl::external("game://localhost/index.html");

class MainWindowTest : public testing::Test {
protected:
    std::vector<std::string> log_messages() const { return folder_.log_messages(); }

    Pause recording_pause() {
        // The lambda captures this, so it only works while the fixture that owns pauses_ is alive.
        return [this](milliseconds duration) { pauses_.push_back(duration); };
    }

    test::TempLogFolder folder_{"window-test"};
    const fs::path& root_ = folder_.root();
    shell::MemoryApp app_;
    std::vector<milliseconds> pauses_;
};

TEST_F(MainWindowTest, TheFirstAttemptMakesTheWindowHiddenThenShowsAndFocusesIt) {
    // The fourth argument is true here and false in the not-maximised test below, and it switches
    // the maximised and full-screen options.
    open_main_window(app_, GAME_URL, "--args", true, recording_pause());

    ASSERT_EQ(app_.windows().size(), 1u);
    const auto window = app_.memory_window("main");
    ASSERT_NE(window, nullptr);
    const shell::WindowOptions& options = window->options();
    EXPECT_EQ(options.url, GAME_URL);
    EXPECT_EQ(options.title, "Tarvello");
    EXPECT_EQ(options.inner_size.width, 1280);
    EXPECT_EQ(options.inner_size.height, 720);
    ASSERT_TRUE(options.min_inner_size);
    EXPECT_EQ(options.min_inner_size->width, 640);
    EXPECT_EQ(options.min_inner_size->height, 360);
    EXPECT_FALSE(options.visible);
    ASSERT_TRUE(options.background_color);
    // With alpha at 255, the check on the sum expects each colour channel to be zero.
    EXPECT_EQ(options.background_color->red + options.background_color->green + options.background_color->blue, 0);
    EXPECT_EQ(options.background_color->alpha, 255);
    EXPECT_TRUE(options.centered);
    EXPECT_EQ(options.additional_browser_args, "--args");
    EXPECT_EQ(options.initialization_script, std::string(INIT_SCRIPT));
    EXPECT_TRUE(options.maximized);
    EXPECT_TRUE(options.fullscreen);
    // The window is created hidden, and Show and SetFocus follow in that order.
    EXPECT_EQ(window->operations(), (std::vector<WindowOperation>{WindowOperation::Show, WindowOperation::SetFocus}));
    EXPECT_TRUE(log_messages().empty());
    EXPECT_TRUE(pauses_.empty());

    // The window's handlers keep the view on the game and send web addresses to the browser.
    EXPECT_EQ(options.main_frame_schemes, (std::vector<std::string>{"about", "tvl", "game"}));
    EXPECT_TRUE(options.on_navigation(*window, "game://localhost/level.html"));
    // A web address is refused in the view and handed to the default browser instead. A new window
    // is refused the same way, and opened_urls records both handoffs.
    EXPECT_FALSE(options.on_navigation(*window, "https://example.com/"));
    EXPECT_FALSE(options.on_new_window(*window, "https://game.localhost/"));
    EXPECT_EQ(window->opened_urls(), (std::vector<std::string>{"https://example.com/", "https://game.localhost/"}));
}

TEST_F(MainWindowTest, TheGameMaySaveItsOwnDataAndEachDownloadIsLogged) {
    const shell::WindowOptions options = main_window_options("main", GAME_URL, "", false);
    // The download schemes are the navigation schemes plus blob and data, so a save file the page
    // builds itself can be downloaded.
    EXPECT_EQ(options.download_schemes, (std::vector<std::string>{"about", "tvl", "game", "blob", "data"}));

    // The handler takes either a path or a failure. A saved path is logged with a prefix, and a
    // failure is logged with its message as it stands.
    options.on_download_ended(fs::path("/home/player/Downloads/save (1).json"));
    options.on_download_ended(shell::failure("cannot create /home/player/Downloads/save.json: Permission denied"));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "download saved to /home/player/Downloads/save (1).json",
                                  "cannot create /home/player/Downloads/save.json: Permission denied",
                              }));
}

TEST_F(MainWindowTest, ASavedPlacementLeavesTheWindowNotMaximised) {
    const shell::WindowOptions options = main_window_options("main", GAME_URL, "", false);
    EXPECT_FALSE(options.maximized);
    EXPECT_FALSE(options.fullscreen);
}

TEST_F(MainWindowTest, FailedAttemptsAreLoggedCleanedUpAndRetriedUnderTheNextLabel) {
    app_.fail_window_creation(2, "no browser view", true);
    open_main_window(app_, GAME_URL, "", false, recording_pause());

    std::vector<std::string> labels;
    for (const auto& request : app_.creation_requests()) {
        labels.push_back(request.label);
    }
    // Attempt 0 uses "main" and attempt N uses "main-N", so two failures lead to main-2.
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "main-1", "main-2"}));
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"window attempt 0: no browser view", "window attempt 1: no browser view"}));
    // There is one pause per failure, and none after the attempt that succeeds.
    EXPECT_EQ(pauses_, (std::vector<milliseconds>{WINDOW_RETRY_PAUSE, WINDOW_RETRY_PAUSE}));
    // The half-made windows are gone; the one window is main-2.
    ASSERT_EQ(app_.windows().size(), 1u);
    EXPECT_EQ(app_.windows()[0]->label(), "main-2");
    EXPECT_TRUE(app_.memory_window("main-2")->state().visible);
}

TEST_F(MainWindowTest, TheFifthFailureEndsTheProcessWithCode1AfterTheLastPause) {
    app_.fail_window_creation(5, "no runtime");
    // EXPECT_EXIT runs the block in a child process. There the five recorded pauses, including one
    // after the last failure, must come before the message on standard error, followed by exit
    // code 1.
    EXPECT_EXIT(
        {
            // The message goes to standard error instead of a message box.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            open_main_window(app_, GAME_URL, "", true, [](milliseconds) { std::fputs("pause\n", stderr); });
        },
        testing::ExitedWithCode(1),
        "(pause\n){5}Tarvello: Tarvello could not open its window \\(WebView2\\): no runtime");

    // The log is a file, so the parent can read what the ended child wrote.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"window attempt 0: no runtime", "window attempt 1: no runtime",
                                                        "window attempt 2: no runtime", "window attempt 3: no runtime",
                                                        "window attempt 4: no runtime",
                                                        "Tarvello could not open its window (WebView2): no runtime"}));
}

}  // namespace
}  // namespace tvl::app
