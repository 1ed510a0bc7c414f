#pragma once

#include "shell/app.hpp"
#include "shell/command.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tvl::shell {

struct CommandCallResult {
    bool handled = false;                   // what the command handler returned
    std::optional<CommandOutcome> outcome;  // the answer; empty when none came in time
};

// Calls the handler with one command call as the command bridge would, then waits at most `wait` for
// the call's answer, which may come from any thread. A call the handler did not take is not waited for.
CommandCallResult call_command(const CommandHandler& handler, App& app, std::string name,
                               CommandArgs args = nlohmann::json::object(), WindowPtr window = nullptr,
                               std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace tvl::shell
