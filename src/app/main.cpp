#include "app/commands/command_dispatcher.hpp"
#include "app/context_thread.hpp"
#include "app/fatal_error.hpp"
#include "app/files/game_file_server.hpp"
#include "app/files/game_scheme.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "app/window/window_state.hpp"
#include "config/embedded_assets.hpp"
#include "lan/commands/lan_state.hpp"
#include "log/log.hpp"
#include "platform/startup_environment.hpp"
#include "shell/app_builder.hpp"
#include "shell/instance/single_instance.hpp"
#include "shell/placement/window_placement.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace tvl;
    // Before anything changes the environment: a restart hands the new copy the user's own.
    platform::keep_startup_environment();
    const std::vector<std::string> args(argv, argv + argc);
    app::wait_for_previous_instance(args);
    // Decided once, before any thread starts: the browser's processes get the adapter through the
    // environment, and the start line and the window must name that same one.
    const app::AdapterDecision adapter = app::decide_adapter_at_start();

    shell::AppBuilder builder;
    builder
        .plugin(std::make_unique<shell::SingleInstancePlugin>(app::on_second_instance,
                                                              [](const std::string& text) { log::append_log(text); }))
        .plugin(std::make_unique<shell::WindowPlacementPlugin>(shell::WindowPlacementOptions{
            .flags = app::WINDOW_STATE_FLAGS,
            .map_label = app::window_state_label,
            .file_name = std::nullopt,
            .skip_save = {},
            .skip_restore = {},
        }))
        .register_uri_scheme(std::string(app::GAME_SCHEME), app::handle_game_request)
        .manage(std::make_shared<lan::Lan>())
        .invoke_handler(app::dispatch_command)
        .setup([adapter](shell::App& app) { return app::setup(app, adapter); })
        .browser_process_args(adapter.browser_args);

    config::Context context = app::build_context_on_thread(config::EmbeddedAssets::build());
    const shell::ShellError error = std::move(builder).run(std::move(context));
    app::show_fatal_error(fmt::format("Tarvello could not start: {}", error.message));
    return 0;
}
