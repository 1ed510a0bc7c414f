#include "tests/support/temp_log_folder.hpp"
#include "app/gpu/restart.hpp"
#include "app/window/window_state.hpp"
#include "config/identity.hpp"
#include "platform/process.hpp"
#include "platform/startup_environment.hpp"
#include "shell/memory/memory_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

class RestartTest : public testing::Test {
protected:
    std::vector<std::string> log_messages() const { return folder_.log_messages(); }

    // A program standing in for the new copy: writes its arguments, its working folder and one
    // variable of its environment to `report`, one per line.
    fs::path make_stand_in(const fs::path& report) const {
        // The script writes to a .part file and then renames it, so the report appears only once
        // it is complete; wait_for_lines never sees half a file.
        const fs::path program = root_ / "stand-in";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" \"$PWD\" \"$TVL_RESTART_PROBE\" > '"
                               << report.string() << ".part' && mv '" << report.string() << ".part' '"
                               << report.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // Polls up to 1000 times at 10 ms, about ten seconds. If the file never appears, it returns no
    // lines and the caller's comparison fails.
    static std::vector<std::string> wait_for_lines(const fs::path& file) {
        for (int tries = 0; tries < 1000 && !fs::exists(file); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    test::TempLogFolder folder_{"restart-test"};
    // This is a reference into folder_, so it must stay declared after folder_ to be bound after
    // folder_ is built.
    const fs::path& root_ = folder_.root();
    shell::MemoryApp app_;
};

TEST_F(RestartTest, StartsTheNewCopyWithAfterAndThisProcessIdThenEndsTheLoop) {
    const fs::path report = root_ / "report";
    const fs::path program = make_stand_in(report);
    setenv("TVL_RESTART_PROBE", "inherited", 1);

    restart_app(app_, RestartOptions{std::chrono::milliseconds(0), [&](std::error_code&) { return program; }});
    // Removed once the child has been started, so the variable does not leak into later tests.
    unsetenv("TVL_RESTART_PROBE");

    EXPECT_EQ(wait_for_lines(report),
              (std::vector<std::string>{"--after", std::to_string(platform::current_process_id()),
                                        fs::current_path().string(), "inherited"}));
    // The window state is saved exactly once, with WINDOW_STATE_FLAGS, before the loop is asked to
    // end.
    EXPECT_EQ(app_.window_state_saves(), (std::vector<shell::WindowStateFlags>{WINDOW_STATE_FLAGS}));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"restarting"}));
    EXPECT_EQ(app_.exit_requests(), (std::vector<int>{0}));
}

// keep_startup_environment snapshots the environment, and the child receives that snapshot. So the
// probe reads "the user's", not the value set afterwards.
TEST_F(RestartTest, TheNewCopyGetsTheEnvironmentThisProcessStartedWithNotWhatItSetSince) {
    const fs::path report = root_ / "report";
    const fs::path program = make_stand_in(report);
    setenv("TVL_RESTART_PROBE", "the user's", 1);
    platform::keep_startup_environment();
    setenv("TVL_RESTART_PROBE", "set while running", 1);

    restart_app(app_, RestartOptions{std::chrono::milliseconds(0), [&](std::error_code&) { return program; }});
    unsetenv("TVL_RESTART_PROBE");
    // Snapshots again after the probe is removed, so later tests do not hand out the stale value.
    platform::keep_startup_environment();

    EXPECT_EQ(wait_for_lines(report).at(3), "the user's");
}

// A failed save adds nothing to the log; the restart goes ahead and still asks to exit with 0.
TEST_F(RestartTest, APlacementThatCannotBeSavedDoesNotStopTheRestart) {
    const fs::path report = root_ / "report";
    const fs::path program = make_stand_in(report);
    app_.fail_window_state_save("cannot write .window-state.json");

    restart_app(app_, RestartOptions{std::chrono::milliseconds(0), [&](std::error_code&) { return program; }});

    EXPECT_EQ(wait_for_lines(report).at(0), "--after");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"restarting"}));
    EXPECT_EQ(app_.exit_requests(), (std::vector<int>{0}));
}

// Three ways the start can fail: the path callback reports an error, the file does not exist, or
// it lacks execute permission. Each gives one log line with the system message and errno, and the
// program keeps running.
TEST_F(RestartTest, ACopyThatCannotBeStartedIsLoggedAndTheProgramRunsOn) {
    const fs::path not_executable = root_ / "not-executable";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* what;
        std::function<fs::path(std::error_code&)> executable_path;
        std::string log_line;
    };
    const Case cases[] = {
        {"executable path unknown",
         [](std::error_code& error) {
             error = std::make_error_code(std::errc::no_such_file_or_directory);
             return fs::path();
         },
         "restart: No such file or directory (os error 2)"},
        {"executable gone", [&](std::error_code&) { return root_ / "missing"; },
         "restart: No such file or directory (os error 2)"},
        {"not executable", [&](std::error_code&) { return not_executable; },
         "restart: Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case, because each case expects the log to hold exactly its own
        // line.
        fs::remove_all(root_ / config::APP_IDENTIFIER);
        // A fresh app for each case keeps the save and exit counts per case.
        shell::MemoryApp app;
        restart_app(app, RestartOptions{std::chrono::milliseconds(0), c.executable_path});
        EXPECT_EQ(log_messages(), (std::vector<std::string>{c.log_line}));
        // The window state is saved before the start is tried, so it is saved even when the start
        // fails.
        EXPECT_EQ(app.window_state_saves().size(), 1u);
        EXPECT_TRUE(app.exit_requests().empty());
    }
}

}  // namespace
}  // namespace tvl::app
