#include "main/command_dispatcher.hpp"

#include "lan/command_tasks.hpp"
#include "lan/lan_state.hpp"

#include "main/app_state.hpp"
#include "main/command_arguments.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

namespace tvl::app {
namespace {

template <class T>
void answer(const shell::CommandReply& reply, const shell::Result<T>& result) {
    if (!result) {
        reply.reject(result.error().message);
    } else if constexpr (std::is_void_v<T>) {
        reply.resolve(nullptr);
    } else {
        reply.resolve(*result);
    }
}

shell::Result<bool> run_set_gpu(shell::App& app, const shell::CommandCall& call, const HostServices& services) {
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    const auto choice = string_argument(call.args, "choice", call.name);
    if (!choice) {
        return choice.error();
    }
    return set_gpu(app, **state, *choice, services);
}

shell::Result<nlohmann::ordered_json> run_gpu_info(shell::App& app, const shell::CommandCall& call,
                                                   const HostServices& services) {
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    return serialize_gpu_info(gpu_info(**state, services.make_adapter_factory));
}

shell::Result<void> run_toggle_fullscreen(shell::App& app, const shell::CommandCall& call) {
    const auto window = window_argument(call);
    if (!window) {
        return window.error();
    }
    const auto state = managed_state<AppState>(app, "state", call.name);
    if (!state) {
        return state.error();
    }
    return toggle_fullscreen(**window, **state);
}

// Starts the task of a LAN command that works on the registered Lan.
using LanCommandSpawn = void (*)(lan::Lan&, shell::CommandReply);

// The LAN commands that need the registered Lan, with the task that carries out each.
constexpr std::pair<std::string_view, LanCommandSpawn> LAN_COMMANDS[] = {
    {"lan_games", lan::spawn_lan_games},
    {"lan_host_start", lan::spawn_lan_host_start},
    {"lan_host_stop", lan::spawn_lan_host_stop},
    {"lan_stop_looking", lan::spawn_lan_stop_looking},
};

// A LAN command that needs the registered Lan: started as a task that answers the call when it ends.
void start_lan_command(shell::App& app, const shell::CommandCall& call, LanCommandSpawn spawn) {
    const auto lan = managed_state<lan::Lan>(app, "lan", call.name);
    if (!lan) {
        call.reply.reject(lan.error().message);
        return;
    }
    spawn(**lan, call.reply);
}

bool dispatch(const HostServices& services, shell::App& app, shell::CommandCall call) {
    // The host commands run to completion here, on the main thread.
    if (call.name == "set_gpu") {
        answer(call.reply, run_set_gpu(app, call, services));
        return true;
    }
    if (call.name == "gpu_info") {
        answer(call.reply, run_gpu_info(app, call, services));
        return true;
    }
    // The LAN commands run as tasks on the async runtime and answer the call when they end.
    for (const auto& [name, spawn] : LAN_COMMANDS) {
        if (call.name == name) {
            start_lan_command(app, call, spawn);
            return true;
        }
    }
    if (call.name == "lan_addresses") {
        lan::spawn_lan_addresses(call.reply);
        return true;
    }
    if (call.name == "toggle_fullscreen") {
        answer(call.reply, run_toggle_fullscreen(app, call));
        return true;
    }
    return false;
}

}  // namespace

bool dispatch_command(shell::App& app, shell::CommandCall call) {
    static const HostServices system_services;
    return dispatch(system_services, app, std::move(call));
}

shell::CommandHandler command_dispatcher(HostServices services) {
    return [services = std::move(services)](shell::App& app, shell::CommandCall call) {
        return dispatch(services, app, std::move(call));
    };
}

}  // namespace tvl::app
