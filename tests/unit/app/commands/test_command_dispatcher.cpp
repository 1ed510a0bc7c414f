/*
 * Drives the handler returned by command_dispatcher through call_command, against an in-memory app
 * and window. The tests check which command names it takes, how it reports missing registered
 * state and bad arguments, and what the host commands answer. SetUp builds a fresh dispatcher for
 * each test; its services use an in-memory adapter factory with an empty script and count restart
 * requests in restarts_ instead of restarting. State exists only after register_state, so tests
 * that skip that call see the dispatcher's missing-state error for each command. Results are read
 * through error_of, which turns an absent or successful outcome into "(no error)".
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_dispatcher.hpp"
#include "app/gpu/settings.hpp"
#include "platform/memory_adapter_factory.hpp"
#include "platform/process.hpp"
#include "shell/memory/call_command.hpp"
#include "shell/memory/memory_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::call_command;
using shell::CommandArgs;

// Fixed tail of every missing-state error. The tests put the field and command name in front of
// it, as in "state not managed for field `lan` on command `lan_games`. " followed by this
// sentence.
const std::string STATE_NOT_MANAGED_END =
    "Register the state with the application's state registry before the command is used.";

class CommandDispatcherTest : public testing::Test {
protected:
    // Builds the dispatcher before any state is registered. The restart hook only counts calls, so
    // a test can check that no command asked for a restart.
    void SetUp() override {
        HostServices services;
        // An empty script gives no adapters, which is why gpu_info later answers with an empty
        // adapters array and any card key is rejected.
        services.make_adapter_factory = [] { return platform::create_memory_adapter_factory({}); };
        services.start_restart = [this](shell::App&) { ++restarts_; };
        dispatcher_ = command_dispatcher(std::move(services));
        shell::WindowOptions options;
        options.label = "main";
        window_ = std::make_shared<shell::MemoryWindow>(options, nullptr);
    }

    // Registers an AppState holding the game folder, the settings path and "auto" as the running
    // adapter. settings.json appears only when a command saves to it, so the tests can check that
    // it is absent.
    void register_state() { app_.manage(AppState{{root_ / "www", root_ / "settings.json", "auto"}, {}}); }

    // Every call goes through the fixture's window, so toggle_fullscreen finds a calling window.
    // The arguments default to an empty JSON object.
    shell::CommandCallResult call(const std::string& name, CommandArgs args = json::object()) {
        return call_command(dispatcher_, app_, name, std::move(args), window_);
    }

    // Only an outcome that is present and failed yields its error text. An unhandled call and a
    // success both give "(no error)", so comparing against an expected error fails visibly in
    // either case.
    static std::string error_of(const shell::CommandCallResult& result) {
        return result.outcome && !result.outcome->ok ? result.outcome->error : "(no error)";
    }

    // folder_ must be declared before root_. root_ binds a reference to the folder's root, and
    // members are initialised in declaration order.
    test::TempLogFolder folder_{"dispatch-test"};
    const fs::path& root_ = folder_.root();
    shell::MemoryApp app_;
    shell::CommandHandler dispatcher_;
    std::shared_ptr<shell::MemoryWindow> window_;
    int restarts_ = 0;
};

// Matching is exact, even with state registered. Names that differ by case, by a trailing space,
// or by a missing or extra character, and the empty name, are not handled and get no outcome.
TEST_F(CommandDispatcherTest, NamesOutsideTheTableAreNotTaken) {
    register_state();
    for (const char* name : {"gpu_info ", "GPU_INFO", "Set_gpu", "", "set_gp", "toggle_fullscreen_", "lan_game",
                             "LAN_GAMES", "lan_games ", "lan_addresses2", "lan_stop_lookin", "lan_host_sta",
                             "lan_host_stop ", "Lan_host_start", "lan_host"}) {
        const auto result = call(name);
        EXPECT_FALSE(result.handled) << name;
        EXPECT_FALSE(result.outcome) << name;
    }
}

// Without register_state, each state-reading command is still handled but fails naming the field
// `state`. The check comes before the arguments are used; the valid "auto" choice here would
// otherwise be saved.
TEST_F(CommandDispatcherTest, MissingStateIsReportedPerCommand) {
    for (const char* name : {"set_gpu", "gpu_info", "toggle_fullscreen"}) {
        const auto result = call(name, json{{"choice", "auto"}});
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(error_of(result), "state not managed for field `state` on command `" + std::string(name) + "`. " +
                                        STATE_NOT_MANAGED_END);
    }
    // set_gpu failing on missing state must not have written the settings file.
    EXPECT_FALSE(fs::exists(root_ / "settings.json"));
}

// The four LAN commands check for a registered `lan` field. This fixture never registers one, so
// each fails with that field named in its error.
TEST_F(CommandDispatcherTest, LanCommandsNeedTheRegisteredLanExceptAddresses) {
    for (const char* name : {"lan_games", "lan_host_stop", "lan_host_start", "lan_stop_looking"}) {
        const auto result = call(name);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(error_of(result), "state not managed for field `lan` on command `" + std::string(name) + "`. " +
                                        STATE_NOT_MANAGED_END);
    }
    // No state at all, and raw bytes as arguments: lan_addresses still answers, from its task.
    const auto addresses = call("lan_addresses", std::vector<std::uint8_t>{1, 2});
    ASSERT_TRUE(addresses.handled && addresses.outcome && addresses.outcome->ok) << error_of(addresses);
    EXPECT_TRUE(addresses.outcome->value.is_array());
}

// Argument errors share the prefix invalid args `choice` for command `set_gpu`: and are checked
// with state present. A missing key covers an empty object, a key in another case, an array and
// null. A present key of any non-string JSON type gives a type error naming that type, and quoting
// the value for numbers and booleans.
TEST_F(CommandDispatcherTest, SetGpuChoiceErrors) {
    register_state();
    const std::string invalid = "invalid args `choice` for command `set_gpu`: ";
    const std::pair<CommandArgs, std::string> cases[] = {
        {std::vector<std::uint8_t>{'{', '}'},
         "command set_gpu expected a value for key choice but the IPC call used a bytes payload"},
        {json::object(), "command set_gpu missing required key choice"},
        {json{{"Choice", "auto"}}, "command set_gpu missing required key choice"},
        {json::array({"auto"}), "command set_gpu missing required key choice"},
        {json(nullptr), "command set_gpu missing required key choice"},
        {json{{"choice", 5}}, "invalid type: number `5`, expected a string"},
        {json{{"choice", -1.5}}, "invalid type: number `-1.5`, expected a string"},
        {json{{"choice", true}}, "invalid type: boolean `true`, expected a string"},
        {json{{"choice", nullptr}}, "invalid type: null, expected a string"},
        {json{{"choice", json::array()}}, "invalid type: array, expected a string"},
        {json{{"choice", json::object()}}, "invalid type: object, expected a string"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(reason);
        const auto result = call("set_gpu", args);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(error_of(result), invalid + reason);
    }
    // None of the failing cases may reach the settings file.
    EXPECT_FALSE(fs::exists(root_ / "settings.json"));
}

// Extra keys beside choice are ignored. Choosing "auto" while running on "auto" answers false and
// saves the choice, and as checked at the end it asks for no restart.
TEST_F(CommandDispatcherTest, HostCommandsAnswerWithTheirResults) {
    register_state();
    auto result = call("set_gpu", json{{"choice", "auto"}, {"extra", 1}});
    ASSERT_TRUE(result.handled && result.outcome && result.outcome->ok) << error_of(result);
    EXPECT_EQ(result.outcome->value, false);
    EXPECT_EQ(load_settings(root_ / "settings.json"), "auto");

    // With no scripted adapters, any card key is unknown and the choice is rejected with the key
    // quoted.
    result = call("set_gpu", json{{"choice", "10de-2504-00000000-00"}});
    EXPECT_EQ(error_of(result), "no graphics card 10de-2504-00000000-00");

    // gpu_info and toggle_fullscreen do not read their arguments, whatever they are.
    result = call("gpu_info", std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(result.handled && result.outcome && result.outcome->ok) << error_of(result);
    // Fields come out in the order choice, started, adapters. Here both read "auto": choice from
    // the file saved above, started from the registered running adapter.
    EXPECT_EQ(result.outcome->value.dump(), R"({"choice":"auto","started":"auto","adapters":[]})");

    result = call("toggle_fullscreen", std::vector<std::uint8_t>{});
    ASSERT_TRUE(result.handled && result.outcome && result.outcome->ok) << error_of(result);
    // toggle_fullscreen answers null, and the window, created windowed, is now fullscreen.
    EXPECT_TRUE(result.outcome->value.is_null());
    EXPECT_TRUE(window_->state().fullscreen);

    // Makes the window's SetFullscreen fail, so the error the caller sees is the window's own
    // message, passed through unchanged.
    window_->fail(shell::WindowOperation::SetFullscreen, "window is gone");
    EXPECT_EQ(error_of(call("toggle_fullscreen")), "window is gone");
    // Neither set_gpu call asked for a restart: the first kept the running choice and the second
    // failed.
    EXPECT_EQ(restarts_, 0);
}

// With a null calling window the command fails on its `window` argument. This check comes before
// the state check, since no state is registered here.
TEST_F(CommandDispatcherTest, ToggleFullscreenNeedsTheCallingWindowFirst) {
    const auto result = call_command(dispatcher_, app_, "toggle_fullscreen", json::object(), nullptr);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(error_of(result),
              "invalid args `window` for command `toggle_fullscreen`: the calling view is not the view of a window");
}

}  // namespace
}  // namespace tvl::app
