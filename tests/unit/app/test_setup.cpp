/*
 * Tests the start-up step of the app against the in-memory shell and in-memory graphics adapters.
 * The step finds the game folder, decides the adapter from a saved choice, writes one "start:" log
 * line, stores an AppState and opens the main window. Each test builds an adapter decision first,
 * with decide_adapter or decide_adapter_at_start, and only then passes it to setup. The fixture
 * points the resource, roaming and local folders into a temporary log folder. It sets TVL_WWW,
 * XDG_CONFIG_HOME and HOME per test and clears them again in TearDown so no test sees another's
 * environment.
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/app_state.hpp"
#include "app/files/www_dir.hpp"
#include "app/gpu/settings.hpp"
#include "app/setup.hpp"
#include "app/webview_data_folder.hpp"
#include "config/identity.hpp"
#include "platform/executable_path.hpp"
#include "platform/file_lock.hpp"
#include "platform/memory_adapter_factory.hpp"
#include "platform/process.hpp"
#include "shell/memory/memory_app.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

// Every adapter gets device id 0x1234, which is why "1234" appears in every adapter name the logs
// below expect.
platform::AdapterDescription described(std::u16string_view name, std::uint32_t vendor, platform::AdapterLuid luid) {
    platform::AdapterDescription description;
    std::copy(name.begin(), name.end(), description.description.begin());
    description.vendor_id = vendor;
    description.device_id = 0x1234;
    description.luid = luid;
    return description;
}

AdapterFactoryMaker two_adapters() {
    platform::MemoryAdapterScript script;
    script.adapters = {described(u"Fast", 0x10de, {256, 0}), described(u"Slow", 0x8086, {16, 0})};
    script.high_performance_first = 0;
    script.minimum_power_first = 1;
    // The script is captured by value, so each call of the maker builds a fresh factory over the
    // same two adapters, Fast with luid {256, 0} and Slow with luid {16, 0}.
    return [script] { return platform::create_memory_adapter_factory(script); };
}

AdapterFactoryMaker no_adapters() {
    // An empty script: setup must still start, and the log shows nothing after "gpus".
    return [] { return platform::create_memory_adapter_factory({}); };
}

// The fast adapter alone when first asked; from then on the slow one has appeared beside it. Counts
// the factories made.
AdapterFactoryMaker slow_adapter_appears(const std::shared_ptr<int>& factories_made) {
    return [factories_made] {
        platform::MemoryAdapterScript script;
        script.adapters = {described(u"Fast", 0x10de, {256, 0})};
        // The counter is shared through the shared_ptr, so copies of the lambda count together.
        // The first call makes it 1 and lists Fast alone; every later call also lists Slow.
        if (++*factories_made > 1) {
            script.adapters.push_back(described(u"Slow", 0x8086, {16, 0}));
        }
        return platform::create_memory_adapter_factory(script);
    };
}

class SetupTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears TVL_WWW so a value from the environment the tests run in cannot choose the game
        // folder.
        unsetenv("TVL_WWW");
        app_.set_resource_dir(root_ / "resources");
        app_.set_roaming_data_dir(root_ / "roaming");
        app_.set_local_data_dir(root_ / "local");
    }
    void TearDown() override {
        unsetenv("TVL_WWW");
        unsetenv("XDG_CONFIG_HOME");
    }

    // Points the per-user configuration folder into the test's folder and saves the choice there.
    fs::path save_choice_in_user_settings(const std::string& choice) const {
        // The settings file then lies under root/config/APP_IDENTIFIER, which is where
        // decide_adapter_at_start is expected to look. The test expects save_settings to return a
        // false value when the write succeeds.
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        const fs::path settings_file = root_ / "config" / config::APP_IDENTIFIER / "settings.json";
        EXPECT_FALSE(save_settings(settings_file, Settings{choice}));
        return settings_file;
    }

    // A candidate folder counts as a game only when it holds a regular file named index.html.
    void make_game(const fs::path& folder) const {
        fs::create_directories(folder);
        std::ofstream(folder / "index.html") << "<!doctype html>";
    }

    std::vector<std::string> log_messages() const { return folder_.log_messages(); }

    static fs::path executable_www() {
        std::error_code error;
        // This is the fallback folder beside the test executable, which find_www_dir returns when
        // no other candidate qualifies.
        return platform::executable_path(error).parent_path() / "www";
    }

    test::TempLogFolder folder_{"setup-test"};
    // This reference binds to folder_'s root, so folder_ must stay declared before root_ for
    // member initialisation to reach it first.
    const fs::path& root_ = folder_.root();
    shell::MemoryApp app_;
};

TEST_F(SetupTest, FindsTheGameFolder) {
    make_game(root_ / "named");
    make_game(root_ / "resources" / "www");
    fs::create_directories(root_ / "without");
    fs::create_directories(root_ / "folder-index" / "index.html");
    struct Case {
        const char* what;
        std::optional<fs::path> tvl_www;
        bool resources_resolve;
        fs::path expected;
    };
    // The cases show the lookup order: a TVL_WWW folder that holds index.html comes first, then
    // resources/www, then the executable's www as a last resort, even though it holds no game.
    const Case cases[] = {
        {"TVL_WWW with index.html wins", root_ / "named", true, root_ / "named"},
        {"TVL_WWW without index.html", root_ / "without", true, root_ / "resources" / "www"},
        {"a folder named index.html does not count", root_ / "folder-index", true, root_ / "resources" / "www"},
        {"TVL_WWW unset", std::nullopt, true, root_ / "resources" / "www"},
        {"no candidate holds index.html", root_ / "without", false, executable_www()},
    };
    // Each case sets both TVL_WWW and the resource folder, because the cases share one fixture and
    // would otherwise inherit the previous case's state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tvl_www) {
            setenv("TVL_WWW", c.tvl_www->c_str(), 1);
        } else {
            unsetenv("TVL_WWW");
        }
        if (c.resources_resolve) {
            app_.set_resource_dir(root_ / "resources");
        } else {
            // A failing resource resolver makes find_www_dir skip resources/www rather than report
            // an error.
            app_.set_resource_dir(shell::failure("no resources"));
        }
        EXPECT_EQ(find_www_dir(app_), c.expected);
    }
}

TEST_F(SetupTest, AnEmptyTvlWwwNamesTheWorkingFolder) {
    make_game(root_ / "cwd");
    const fs::path previous = fs::current_path();
    fs::current_path(root_ / "cwd");
    // An empty TVL_WWW gives an empty path, which resolves against the working folder. That folder
    // holds index.html here, so the empty path is accepted as it stands.
    setenv("TVL_WWW", "", 1);
    const fs::path www = find_www_dir(app_);
    // The working folder is restored before any check, so later tests and the removal of the
    // temporary folder are not run from inside it.
    fs::current_path(previous);
    EXPECT_EQ(www, fs::path());
    EXPECT_EQ(choose_www_dir({}), fs::path());
}

TEST_F(SetupTest, StartsWithTheSavedAdapter) {
    make_game(root_ / "game");
    setenv("TVL_WWW", (root_ / "game").c_str(), 1);

    // The choice string matches the name the log gives Slow, so Slow is chosen. Its luid {16, 0}
    // appears reversed, as "0,16", in the added browser argument.
    ASSERT_TRUE(setup(app_, decide_adapter("8086-1234-00000000-00", two_adapters())));

    const std::string args = std::string(BROWSER_ARGS) + " --use-adapter-luid=0,16";
    // The line has the form "start: www PATH | gpus NAME [ID luid A,B]; ... | choice SAVED | args
    // ARGS", with the adapters listed in the order the factory reports them.
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"start: www " + (root_ / "game").string() +
                                        " | gpus Fast [10de-1234-00000000-00 luid 0,256]; Slow "
                                        "[8086-1234-00000000-00 luid 0,16] | choice 8086-1234-00000000-00 | args " +
                                        args}));
    const AppState* state = app_.try_state<AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->startup.www, root_ / "game");
    // No XDG_CONFIG_HOME is set here, and setup records the settings file under the roaming
    // folder.
    EXPECT_EQ(state->startup.settings_path, root_ / "roaming" / "settings.json");
    EXPECT_EQ(state->startup.running_adapter, "8086-1234-00000000-00");
    // With no placement file, the window state also records that the window was maximised.
    EXPECT_TRUE(state->fullscreen.was_maximized);

    const auto window = app_.memory_window("main");
    ASSERT_NE(window, nullptr);
    // The game folder is served under the game scheme rather than opened as a file path.
    EXPECT_EQ(window->options().url, shell::WindowUrl::external("game://localhost/index.html"));
    EXPECT_EQ(window->options().additional_browser_args, args);
    // No placement saved yet: the window opens maximised and in full screen.
    EXPECT_TRUE(window->options().maximized);
    EXPECT_TRUE(window->options().fullscreen);
    EXPECT_TRUE(window->state().visible);
    EXPECT_TRUE(window->focused());
}

TEST_F(SetupTest, TheAdapterIsDecidedFromTheUserSettingsAtStart) {
    save_choice_in_user_settings("8086-1234-00000000-00");
    const AdapterDecision saved = decide_adapter_at_start(two_adapters());
    EXPECT_EQ(saved.choice, "8086-1234-00000000-00");
    EXPECT_EQ(saved.adapters.size(), 2u);
    ASSERT_TRUE(saved.chosen);
    EXPECT_EQ(saved.chosen->name, "Slow");
    EXPECT_EQ(saved.browser_args, std::string(BROWSER_ARGS) + " --use-adapter-luid=0,16");

    // Without a per-user folder the saved choice cannot be found: the browser starts on auto.
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    // A relative XDG_CONFIG_HOME together with no HOME leaves no per-user folder. The test relies
    // on a relative value being rejected, as the XDG base directory rules require.
    setenv("XDG_CONFIG_HOME", "relative-config-home", 1);
    unsetenv("HOME");
    const AdapterDecision without_folder = decide_adapter_at_start(two_adapters());
    // HOME is restored only if it existed before the call.
    if (home) {
        setenv("HOME", saved_home.c_str(), 1);
    }
    // The adapters are still listed, but the decision falls back to "auto", chooses nothing and
    // adds no luid argument.
    EXPECT_EQ(without_folder.choice, "auto");
    EXPECT_EQ(without_folder.adapters.size(), 2u);
    EXPECT_FALSE(without_folder.chosen);
    EXPECT_EQ(without_folder.browser_args, BROWSER_ARGS);
}

TEST_F(SetupTest, TheStartLineAndAppStateNameTheAdapterTheBrowserWasGiven) {
    // Pointing the roaming folder at the per-user settings folder makes setup's settings path
    // equal the saved file, which the check on settings_path relies on.
    app_.set_roaming_data_dir(root_ / "config" / config::APP_IDENTIFIER);
    const fs::path settings_file = save_choice_in_user_settings("8086-1234-00000000-00");
    const auto factories_made = std::make_shared<int>(0);
    const AdapterDecision adapter = decide_adapter_at_start(slow_adapter_appears(factories_made));
    // When the decision is made, only Fast exists, so the saved Slow choice finds no adapter and
    // the arguments stay plain.
    ASSERT_EQ(adapter.browser_args, BROWSER_ARGS);

    // Before the shell runs setup, another copy saves a choice and the saved adapter appears.
    ASSERT_FALSE(save_settings(settings_file, Settings{"10de-1234-00000000-00"}));
    // The outcome shows setup works from the earlier decision alone. The factory count stays 1,
    // the log keeps the old choice and the single adapter, and running_adapter is "auto". The www
    // folder falls back to the executable's, since TVL_WWW is unset and resources/www holds no
    // game.
    ASSERT_TRUE(setup(app_, adapter));

    EXPECT_EQ(*factories_made, 1);
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"start: www " + executable_www().string() +
                                        " | gpus Fast [10de-1234-00000000-00 luid 0,256] | choice "
                                        "8086-1234-00000000-00 | args " +
                                        std::string(BROWSER_ARGS)}));
    const AppState* state = app_.try_state<AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->startup.running_adapter, "auto");
    EXPECT_EQ(state->startup.settings_path, settings_file);
    const auto window = app_.memory_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->options().additional_browser_args, BROWSER_ARGS);
}

TEST_F(SetupTest, ASavedChoiceWithoutItsAdapterStartsOnAuto) {
    // Anything at the placement file's path counts as a saved placement.
    fs::create_directories(root_ / "roaming" / ".window-state.json");

    // This choice names no adapter in the list, so the browser arguments stay plain. Because a
    // placement exists, the window is neither maximised nor full screen.
    ASSERT_TRUE(setup(app_, decide_adapter("1002-73bf-0e3a1002-c1", two_adapters())));

    const auto messages = log_messages();
    ASSERT_EQ(messages.size(), 1u);
    // Only the end of the line is checked, since the www and gpus parts are not what this test is
    // about.
    EXPECT_TRUE(messages[0].ends_with(" | choice 1002-73bf-0e3a1002-c1 | args " + std::string(BROWSER_ARGS)))
        << messages[0];
    EXPECT_EQ(app_.try_state<AppState>()->startup.running_adapter, "auto");
    const auto window = app_.memory_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->options().additional_browser_args, BROWSER_ARGS);
    EXPECT_FALSE(window->options().maximized);
    EXPECT_FALSE(window->options().fullscreen);
}

TEST_F(SetupTest, WithoutAdaptersOrGameTheEmbeddedPageOpens) {
    setenv("TVL_WWW", (root_ / "empty").c_str(), 1);
    ASSERT_TRUE(setup(app_, decide_adapter("auto", no_adapters())));

    EXPECT_EQ(log_messages(), (std::vector<std::string>{"start: www " + executable_www().string() +
                                                        " | gpus  | choice auto | args " + std::string(BROWSER_ARGS)}));
    EXPECT_EQ(app_.try_state<AppState>()->startup.www, executable_www());
    const auto window = app_.memory_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->options().url, shell::WindowUrl::app_page("index.html"));
}

TEST_F(SetupTest, AWwwPathThatIsNoUnicodeIsLoggedWithReplacementCharacters) {
    // The byte 0xff makes the path invalid UTF-8. The log must carry U+FFFD in its place instead
    // of the raw byte.
    setenv("TVL_WWW",
           (root_ / "g\xff"
                    "me")
               .c_str(),
           1);
    make_game(root_ /
              "g\xff"
              "me");
    ASSERT_TRUE(setup(app_, decide_adapter("auto", no_adapters())));
    const auto messages = log_messages();
    ASSERT_EQ(messages.size(), 1u);
    // The expected text builds on root_.string(), so it assumes the temporary root itself is valid
    // UTF-8.
    EXPECT_TRUE(messages[0].starts_with("start: www " + root_.string() + "/g\uFFFDme | ")) << messages[0];
}

TEST_F(SetupTest, FolderResolverFailuresStopTheStep) {
    app_.set_roaming_data_dir(shell::failure("no roaming folder"));
    // A roaming failure stops setup before it logs anything or stores any state.
    auto result = setup(app_, decide_adapter("auto", no_adapters()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no roaming folder");
    EXPECT_TRUE(log_messages().empty());
    EXPECT_EQ(app_.try_state<AppState>(), nullptr);

    app_.set_roaming_data_dir(root_ / "roaming");
    app_.set_local_data_dir(shell::failure("no local folder"));
    // A local-folder failure comes after the start line and the AppState but before any window is
    // made. This shows the order: roaming first, then the log and state, then local, then the
    // window.
    result = setup(app_, decide_adapter("auto", no_adapters()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no local folder");
    EXPECT_EQ(log_messages().size(), 1u);
    EXPECT_NE(app_.try_state<AppState>(), nullptr);
    EXPECT_TRUE(app_.windows().empty());
}

TEST_F(SetupTest, WaitsForTheBrowserDataFolderOnlyWhileItsLockIsHeld) {
    const fs::path lockfile = root_ / "local" / "EBWebView" / "lockfile";
    // Missing, then present and free: no wait and no log line.
    wait_for_webview_data_folder(lockfile);
    fs::create_directories(lockfile.parent_path());
    std::ofstream(lockfile) << "";
    wait_for_webview_data_folder(lockfile);
    EXPECT_TRUE(log_messages().empty());

    // The lock stays held while held is in scope, so the next call has to wait the whole second
    // before it logs its one line.
    const platform::FileLock held = platform::try_lock_file(lockfile, false);
    ASSERT_TRUE(held);
    wait_for_webview_data_folder(lockfile, std::chrono::seconds(1));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"WebView2 data folder still in use"}));
}

}  // namespace
}  // namespace tvl::app
