/*
 * Handles the hand-over between copies of the program at launch. It reads the process id a restart
 * passes with "--after" and waits for that process to end. When a later launch is handed to this
 * copy, it raises the existing window, and it gives every window the one shared placement label.
 */
#include "app/startup.hpp"

#include "log/log.hpp"
#include "platform/process_wait.hpp"
#include "text/decimal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tvl::app {

std::optional<std::uint32_t> previous_instance_id(const std::vector<std::string>& args) {
    // Only the first "--after" counts; a trailing "--after" with no value after it gives nothing.
    const auto after = std::ranges::find(args, "--after");
    if (after == args.end() || after + 1 == args.end()) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> pid = text::parse_unsigned_decimal(*(after + 1));
    // The parser yields 64 bits, so values above 4294967295 are rejected here rather than
    // truncated; "4294967296", for example, gives nothing.
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*pid);
}

void wait_for_previous_instance(const std::vector<std::string>& args) {
    const std::optional<std::uint32_t> pid = previous_instance_id(args);
    if (!pid) {
        return;
    }
    // Only a time-out is logged; any other outcome of the wait ends this silently.
    if (platform::wait_for_process(*pid, PREVIOUS_INSTANCE_WAIT) == platform::ProcessWait::TimedOut) {
        log::append_log(fmt::format("process {} still running after {}s", *pid,
                               std::chrono::duration_cast<std::chrono::seconds>(PREVIOUS_INSTANCE_WAIT).count()));
    }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
    const std::vector<shell::WindowPtr> windows = app.windows();
    if (windows.empty()) {
        return;
    }
    const shell::WindowPtr& window = windows.front();
    // Each step's result is discarded, so a failure to unminimize still lets show and focus run.
    static_cast<void>(window->unminimize());
    static_cast<void>(window->show());
    static_cast<void>(window->set_focus());
}

std::string window_state_label(const std::string&) { return "main"; }

}  // namespace tvl::app
