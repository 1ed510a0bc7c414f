/*
 * Checks call_command and the in-memory app. call_command runs a handler with a CommandCall and
 * blocks until the call's reply is resolved, even from another thread. If every holder of the
 * reply drops it unresolved, the outcome is an error. A handler that returns false means not
 * handled, and no outcome is given. MemoryApp can be scripted to fail a window creation while
 * still leaving the window registered, and it records each creation request.
 */
#include "shell/memory/call_command.hpp"
#include "shell/memory/memory_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tvl::shell {
namespace {

TEST(MemoryShell, CallCommandWaitsForAnAnswerFromAnotherThread) {
    MemoryApp app;
    std::thread answering;
    const CommandHandler late = [&](App&, CommandCall call) {
        // The lambda copies the reply into the thread, so the call is still open when the handler
        // returns true; call_command must wait the 20 ms for the resolve.
        answering = std::thread([reply = call.reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply.resolve(42);
        });
        return true;
    };
    const CommandCallResult result = call_command(late, app, "late");
    answering.join();
    EXPECT_TRUE(result.handled);
    ASSERT_TRUE(result.outcome);
    EXPECT_TRUE(result.outcome->ok);
    EXPECT_EQ(result.outcome->value, 42);

    const CommandHandler refusing = [](App&, CommandCall) { return false; };
    const CommandCallResult refused = call_command(refusing, app, "unknown");
    EXPECT_FALSE(refused.handled);
    EXPECT_FALSE(refused.outcome);
}

TEST(MemoryShell, ACallWhoseBodyDropsItsReplyIsAnsweredWithAnError) {
    MemoryApp app;
    std::thread ending;
    const std::pair<const char*, CommandHandler> bodies[] = {
        {"dropped where the handler runs", [](App&, CommandCall) { return true; }},
        {"dropped by a thread that took the reply over",
         [&](App&, CommandCall call) {
             // The reply is moved into the thread and dies there unresolved after 20 ms, so
             // call_command must wait for that drop and not stop at the handler's return.
             ending = std::thread([reply = std::move(call.reply)] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             });
             return true;
         }},
    };
    for (const auto& [how, body] : bodies) {
        SCOPED_TRACE(how);
        const CommandCallResult result = call_command(body, app, "dropping");
        // Only the second body starts a thread; for the first, ending is never joinable.
        if (ending.joinable()) {
            ending.join();
        }
        EXPECT_TRUE(result.handled);
        ASSERT_TRUE(result.outcome);
        EXPECT_FALSE(result.outcome->ok);
        EXPECT_EQ(result.outcome->error, "command dropped without an answer");
    }
}

TEST(MemoryShell, ScriptedCreationFailuresCanLeaveHalfMadeWindows) {
    MemoryApp app;
    // The failed creation still leaves a window labelled main, which must be destroyed before the
    // label can be created again.
    app.fail_window_creation(1, "no view", true);
    WindowOptions options;
    options.label = "main";
    const auto failed = app.create_window(options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no view");
    const WindowPtr half_made = app.get_window("main");
    ASSERT_NE(half_made, nullptr);
    ASSERT_TRUE(half_made->destroy());
    EXPECT_TRUE(app.windows().empty());

    const auto made = app.create_window(options);
    ASSERT_TRUE(made);
    EXPECT_EQ(app.windows().size(), 1u);
    // Both the failed and the successful attempts count as requests.
    EXPECT_EQ(app.creation_requests().size(), 2u);
}

}  // namespace
}  // namespace tvl::shell
