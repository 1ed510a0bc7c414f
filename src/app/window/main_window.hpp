#pragma once

#include "shell/app.hpp"
#include "shell/window.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tvl::app {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int WINDOW_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds WINDOW_RETRY_PAUSE{1000};

using Pause = std::function<void(std::chrono::milliseconds)>;

// The label of a window attempt, counted from 0: "main", then main-1 to main-4.
std::string window_label(int attempt);

// The options of the program's one window.
shell::WindowOptions main_window_options(std::string label, const shell::WindowUrl& url, const std::string& browser_args,
                                         bool placement_file_missing);

// Makes the program's window, shown and focused, trying up to WINDOW_ATTEMPTS times with a pause
// after each failure. When the last attempt fails too, tells the user and ends the process with exit
// code 1. `pause` stands in for sleeping in tests.
void open_main_window(
    shell::App& app, const shell::WindowUrl& url, const std::string& browser_args, bool placement_file_missing,
    const Pause& pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); });

}  // namespace tvl::app
