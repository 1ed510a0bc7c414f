#pragma once

#include "platform/executable_path.hpp"
#include "shell/app.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tvl::app {

inline constexpr std::chrono::milliseconds RESTART_DELAY{700};

// The new copy's arguments: "--after" and this process's id, so that it waits for this one to end.
std::vector<std::string> restart_arguments(std::uint32_t process_id);

struct RestartOptions {
    std::chrono::milliseconds delay = RESTART_DELAY;
    // Where the running executable is; tests point it at another program.
    std::function<std::filesystem::path(std::error_code&)> executable_path = platform::executable_path;
};

// Replaces the running process with a new copy of the program: after the delay, saves the window
// placement, starts the copy in the environment this process started with (not what it has set since)
// and asks the shell to end the event loop with code 0. When the copy
// cannot be started, logs why and returns with the program still running.
void restart_app(shell::App& app, const RestartOptions& options = {});

// Runs restart_app on a thread of its own and returns at once. The application must outlive the
// thread, as the shell's application lives until the process ends.
void start_restart_thread(shell::App& app);

}  // namespace tvl::app
