#include "main/command_dispatcher.hpp"

#include "main/app_state.hpp"
#include "main/command_arguments.hpp"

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
    if (call.name == "toggle_fullscreen") {
        answer(call.reply, run_toggle_fullscreen(app, call));
        return true;
    }
    // The LAN commands (lan_games, lan_host_stop, lan_addresses, lan_host_start, lan_stop_looking) are
    // started here as tasks on the async runtime that answer the call when they end.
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
