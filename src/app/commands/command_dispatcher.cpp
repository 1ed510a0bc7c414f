/*
 * Routes each page command, by exact name, through a fixed table to a start function. Host
 * commands run to completion on the spot: they fetch the registered AppState and their arguments,
 * call the host_commands functions, and answer through answer. LAN commands look up the registered
 * lan::Lan and pass the reply to a spawned task that answers later; lan_addresses needs no state.
 * A name that matches nothing returns false and leaves the reply untouched.
 */
#include "app/commands/command_dispatcher.hpp"

#include "lan/commands/command_tasks.hpp"
#include "lan/commands/lan_state.hpp"

#include "app/app_state.hpp"
#include "app/commands/command_arguments.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

namespace tvl::app {
namespace {

template <class T>
void answer(const shell::CommandReply& reply, const shell::Result<T>& result) {
    // A failure rejects with its message; a success resolves null when the result type is void,
    // and the value otherwise.
    if (!result) {
        reply.reject(result.error().message);
    } else if constexpr (std::is_void_v<T>) {
        reply.resolve(nullptr);
    } else {
        reply.resolve(*result);
    }
}

shell::Result<bool> run_set_gpu(shell::App& app, const shell::CommandCall& call, const HostServices& services) {
    // The state is checked before the argument, so a missing AppState is reported even when
    // "choice" is missing too.
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    const auto choice = string_argument(call.args, "choice", call.name);
    if (!choice) {
        return choice.error();
    }
    return set_gpu(app, (*state)->startup, *choice, services);
}

shell::Result<nlohmann::ordered_json> run_gpu_info(shell::App& app, const shell::CommandCall& call,
                                                   const HostServices& services) {
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    // This command takes no arguments; it reads the startup decision and the factory from the
    // services.
    return serialize_gpu_info(gpu_info((*state)->startup, services.make_adapter_factory));
}

shell::Result<void> run_toggle_fullscreen(shell::App& app, const shell::CommandCall& call, const HostServices&) {
    // The window is checked first, so a call from a view with no window fails before the state is
    // looked up.
    const auto window = window_argument(call);
    if (!window) {
        return window.error();
    }
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    return toggle_fullscreen(**window, (*state)->fullscreen);
}

// Starts a command and answers its call, at once or when its task ends.
using CommandStart = void (*)(shell::App&, const shell::CommandCall&, const HostServices&);

// A host command: runs to completion here, on the main thread.
template <auto run>
void host_command(shell::App& app, const shell::CommandCall& call, const HostServices& services) {
    // The result is answered before returning, so a host command never leaves the call pending.
    answer(call.reply, run(app, call, services));
}

// A LAN command that works on the registered Lan: runs as a task on the async runtime.
template <void (*spawn)(lan::Lan&, shell::CommandReply)>
void lan_command(shell::App& app, const shell::CommandCall& call, const HostServices&) {
    // Without a registered Lan, the call is rejected here, so the reply is never left unanswered.
    const auto lan = managed_state<lan::Lan>(app, "lan", call.name);
    if (!lan) {
        call.reply.reject(lan.error().message);
        return;
    }
    // From here the spawned task owns the reply and answers it when it ends.
    spawn(**lan, call.reply);
}

void lan_addresses_command(shell::App&, const shell::CommandCall& call, const HostServices&) {
    lan::spawn_lan_addresses(call.reply);
}

// The table is scanned in order and the first equal name wins, so names must be exact and unique.
constexpr std::pair<std::string_view, CommandStart> COMMANDS[] = {
    {"gpu_info", host_command<run_gpu_info>},
    {"set_gpu", host_command<run_set_gpu>},
    {"toggle_fullscreen", host_command<run_toggle_fullscreen>},
    {"lan_addresses", lan_addresses_command},
    {"lan_games", lan_command<lan::spawn_lan_games>},
    {"lan_host_start", lan_command<lan::spawn_lan_host_start>},
    {"lan_host_stop", lan_command<lan::spawn_lan_host_stop>},
    {"lan_stop_looking", lan_command<lan::spawn_lan_stop_looking>},
};

bool dispatch(const HostServices& services, shell::App& app, shell::CommandCall call) {
    for (const auto& [name, start] : COMMANDS) {
        if (call.name == name) {
            start(app, call, services);
            return true;
        }
    }
    return false;
}

}  // namespace

bool dispatch_command(shell::App& app, shell::CommandCall call) {
    // The default services, meaning the platform's adapter factory and a real restart thread, are
    // built on the first call and kept.
    static const HostServices system_services;
    return dispatch(system_services, app, std::move(call));
}

shell::CommandHandler command_dispatcher(HostServices services) {
    // Each handler owns its own copy of the services, so tests can give each dispatcher scripted
    // ones.
    return [services = std::move(services)](shell::App& app, shell::CommandCall call) {
        return dispatch(services, app, std::move(call));
    };
}

}  // namespace tvl::app
