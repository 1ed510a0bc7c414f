#include "app/gpu/restart.hpp"

#include "app/window/window_state.hpp"
#include "log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/spawn_process.hpp"
#include "platform/startup_environment.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tvl::app {

std::vector<std::string> restart_arguments(std::uint32_t process_id) { return {"--after", std::to_string(process_id)}; }

void restart_app(shell::App& app, const RestartOptions& options) {
    std::this_thread::sleep_for(options.delay);
    // A placement that cannot be saved leaves the new copy the one saved before; the restart goes on.
    static_cast<void>(app.save_window_state(WINDOW_STATE_FLAGS));
    std::error_code error;
    const std::filesystem::path executable = options.executable_path(error);
    if (!error) {
        error = platform::spawn_process(executable, restart_arguments(platform::current_process_id()),
                                        platform::startup_environment());
    }
    if (error) {
        log::append_log(fmt::format("restart: {}", platform::os_error_text(error.value())));
        return;
    }
    log::append_log("restarting");
    app.request_exit(0);
}

void start_restart_thread(shell::App& app) {
    try {
        std::thread([&app] { restart_app(app); }).detach();
    } catch (const std::system_error&) {
        // The choice is saved and logged already; the next start uses it.
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace tvl::app
