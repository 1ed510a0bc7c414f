#pragma once

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvl::shell {

// Collects what the program registers with the shell, then runs the application.
class AppBuilder {
public:
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // A private scheme whose requests the handler answers through its responder, from any thread.
    AppBuilder& register_uri_scheme(std::string scheme, UriSchemeHandler handler);
    // Registers the value in the application's state registry when it starts.
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        parts_.states.push_back([value](App& app) { app.manage_shared(value); });
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& setup(SetupHook hook);
    // Browser arguments whose effect reaches the browser's processes through the environment they
    // inherit (the graphics adapter). Applied by run before the shell starts any thread, as changing
    // the environment is not safe once threads run; windows' own browser arguments are not applied.
    AppBuilder& browser_process_args(std::string args);

    // Starts the application and runs its event loop on this thread. When the loop ends, the process
    // ends with the loop's exit code, so this returns only with the error that kept the shell from starting.
    ShellError run(config::Context context) &&;

    struct Registrations {
        std::vector<std::unique_ptr<Plugin>> plugins;
        std::vector<std::pair<std::string, UriSchemeHandler>> schemes;
        std::vector<std::function<void(App&)>> states;
        CommandHandler command_handler;
        SetupHook setup_hook;
        std::string browser_process_args;
    };

private:
    Registrations parts_;
};

}  // namespace tvl::shell
