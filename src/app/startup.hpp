#pragma once

#include "shell/app.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::app {

inline constexpr std::chrono::milliseconds PREVIOUS_INSTANCE_WAIT{15'000};

// The process id after the first "--after", when it is an unsigned 32-bit decimal number
// (an optional "+", then digits only).
std::optional<std::uint32_t> previous_instance_id(const std::vector<std::string>& args);

// Waits (at most 15 s) for the process a restart named with "--after"; logs when it is still running.
void wait_for_previous_instance(const std::vector<std::string>& args);

// A second launch handed over to this instance: bring the window to the front.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string working_folder);

// Every window shares the one saved placement.
std::string window_state_label(const std::string& label);

}  // namespace tvl::app
