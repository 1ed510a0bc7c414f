/*
 * Handles start-up around other copies of the program: it reads a process id given after
 * "--after", waits for that process, and raises the existing window when another launch reaches
 * this one. wait_for_previous_instance acts on previous_instance_id's result and only logs a
 * timeout. Every window gets the same state label.
 */
#include "main/startup.hpp"

#include "main/log.hpp"
#include "platform/process_wait.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tvl::app {

// Only the argument right after the first "--after" counts, and a trailing "--after" yields
// nothing. One leading '+' is allowed, then decimal digits only, so "+1234" gives 1234.
std::optional<std::uint32_t> previous_instance_id(const std::vector<std::string>& args) {
    const auto after = std::ranges::find(args, "--after");
    if (after == args.end() || after + 1 == args.end()) {
        return std::nullopt;
    }
    std::string_view text = *(after + 1);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so an overlong number is refused before the 64-bit value
        // could overflow: "4294967296" fails at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

void wait_for_previous_instance(const std::vector<std::string>& args) {
    const std::optional<std::uint32_t> pid = previous_instance_id(args);
    if (!pid) {
        return;
    }
    // Any result other than TimedOut goes on without a log line.
    if (platform::wait_for_process(*pid, PREVIOUS_INSTANCE_WAIT) == platform::ProcessWait::TimedOut) {
        append_log(fmt::format("process {} still running after {}s", *pid,
                               std::chrono::duration_cast<std::chrono::seconds>(PREVIOUS_INSTANCE_WAIT).count()));
    }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
    const std::vector<shell::WindowPtr> windows = app.windows();
    if (windows.empty()) {
        return;
    }
    // Only the first listed window is raised. Each call's result is discarded, so a failed step
    // does not stop the next one.
    const shell::WindowPtr& window = windows.front();
    static_cast<void>(window->unminimize());
    static_cast<void>(window->show());
    static_cast<void>(window->set_focus());
}

std::string window_state_label(const std::string&) { return "main"; }

}  // namespace tvl::app
