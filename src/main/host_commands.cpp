/*
 * Carries out the GPU and full-screen host commands. gpu_info reports the saved choice, the
 * adapter key the process started with and the adapters present; set_gpu saves a choice and starts
 * a restart when it differs from the running one; toggle_fullscreen switches modes and remembers
 * whether to maximise again.
 */
#include "main/host_commands.hpp"

#include "log/log.hpp"
#include "main/settings.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tvl::app {

GpuInfo gpu_info(const AppState& state, const AdapterFactoryMaker& make_adapter_factory) {
    return GpuInfo{load_settings(state.settings_path), state.started, list_gpu_adapters(make_adapter_factory)};
}

shell::Result<bool> set_gpu(shell::App& app, const AppState& state, const std::string& choice,
                            const HostServices& services) {
    // "auto" needs no adapter; any other choice must equal the key of a listed adapter.
    if (choice != "auto") {
        const std::vector<GpuAdapter> adapters = list_gpu_adapters(services.make_adapter_factory);
        const bool present = std::any_of(adapters.begin(), adapters.end(),
                                         [&](const GpuAdapter& adapter) { return adapter.key == choice; });
        if (!present) {
            return shell::failure(fmt::format("no graphics card {}", choice));
        }
    }
    if (const std::error_code error = save_settings(state.settings_path, Settings{choice})) {
        return shell::failure(platform::os_error_text(error.value()));
    }
    log::append_log(fmt::format("gpu choice {} (running on {})", choice, state.started));
    // The saved choice matches the running one, so false is returned without a restart; true means
    // a restart was started.
    if (choice == state.started) {
        return false;
    }
    services.start_restart(app);
    return true;
}

shell::Result<void> toggle_fullscreen(shell::Window& window, AppState& state) {
    const auto fullscreen = window.is_fullscreen();
    if (!fullscreen) {
        return fullscreen.error();
    }
    if (!*fullscreen) {
        const auto maximized = window.is_maximized();
        // A failing is_maximized counts as not maximised.
        state.was_maximized = maximized && *maximized;
    }
    if (auto changed = window.set_fullscreen(!*fullscreen); !changed) {
        return changed;
    }
    // Only on leaving full screen is the window maximised again, and only if it was maximised when
    // it entered.
    if (*fullscreen && state.was_maximized) {
        return window.maximize();
    }
    return shell::success();
}

nlohmann::ordered_json serialize_gpu_info(const GpuInfo& info) {
    nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
    for (const GpuAdapter& adapter : info.adapters) {
        adapters.push_back(serialize_gpu_adapter(adapter));
    }
    return {{"choice", info.choice}, {"started", info.started}, {"adapters", std::move(adapters)}};
}

}  // namespace tvl::app
