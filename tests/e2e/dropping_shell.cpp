// The window shell with the program's game scheme and command dispatcher, except that some requests and
// calls are let go of without an answer, as work that ends early would: where the handler runs, and on
// another thread after the handler has handed them over. Usage: dropping_shell GAME_FOLDER
//
//   game://localhost/dropped-here        the scheme handler returns without answering
//   game://localhost/dropped-elsewhere   a blocking job takes the responder over and ends without answering
//   command drop_here                    the command handler returns without answering
//   command drop_elsewhere               a thread takes the reply over and ends without answering
#include "app/app_state.hpp"
#include "app/commands/command_dispatcher.hpp"
#include "app/files/game_file_server.hpp"
#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "platform/async_runtime.hpp"
#include "shell/app_builder.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace tvl;

void handle_request(shell::App& app, shell::HttpRequest request, shell::UriSchemeResponder responder) {
    if (request.uri == "game://localhost/dropped-here") {
        return;
    }
    if (request.uri == "game://localhost/dropped-elsewhere") {
        auto taken = std::make_shared<shell::UriSchemeResponder>(std::move(responder));
        platform::spawn_blocking([taken]() mutable { taken.reset(); });
        return;
    }
    app::handle_game_request(app, std::move(request), std::move(responder));
}

bool handle_command(shell::App& app, shell::CommandCall call) {
    if (call.name == "drop_here") {
        return true;
    }
    if (call.name == "drop_elsewhere") {
        // Let go of after the bridge has let go of its own copy, once the handler has returned.
        std::thread([taken = std::move(call.reply)] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); })
            .detach();
        return true;
    }
    return app::dispatch_command(app, std::move(call));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dropping_shell GAME_FOLDER\n";
        return 2;
    }
    const std::filesystem::path www = argv[1];
    shell::AppBuilder builder;
    builder.register_uri_scheme("game", handle_request)
        .invoke_handler(handle_command)
        .setup([www](shell::App& app) -> shell::Result<void> {
            app.manage(app::AppState{www, www / "settings.json", "auto", false});
            shell::WindowOptions options;
            options.label = "main";
            options.title = "dropping shell";
            options.url = shell::WindowUrl::external("game://localhost/index.html");
            if (auto window = app.create_window(std::move(options)); !window) {
                return window.error();
            }
            return shell::success();
        });
    const shell::ShellError error = std::move(builder).run(config::generated_context(config::EmbeddedAssets::build()));
    std::cerr << "dropping_shell could not start: " << error.message << '\n';
    return 1;
}
