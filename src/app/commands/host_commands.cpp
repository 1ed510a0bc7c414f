/*
 * Implements the GPU and full-screen host commands. gpu_info joins the saved settings, the adapter
 * the process started with and a freshly listed set of adapters. set_gpu checks a choice against a
 * fresh list, saves it and logs it, then restarts through the injected service only when the
 * choice differs from the running adapter. toggle_fullscreen records the maximised state on
 * entering full screen and restores it on leaving.
 */
#include "app/commands/host_commands.hpp"

#include "app/gpu/settings.hpp"
#include "log/log.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tvl::app {

GpuInfo gpu_info(const StartupDecision& startup, const AdapterFactoryMaker& make_adapter_factory) {
    return GpuInfo{load_settings(startup.settings_path), startup.running_adapter, list_gpu_adapters(make_adapter_factory)};
}

shell::Result<bool> set_gpu(shell::App& app, const StartupDecision& startup, const std::string& choice,
                            const HostServices& services) {
    // "auto" is always accepted; any other key must match an adapter listed now, not at start-up.
    if (choice != "auto") {
        const std::vector<GpuAdapter> adapters = list_gpu_adapters(services.make_adapter_factory);
        const bool present = std::any_of(adapters.begin(), adapters.end(),
                                         [&](const GpuAdapter& adapter) { return adapter.key == choice; });
        if (!present) {
            return shell::failure(fmt::format("no graphics card {}", choice));
        }
    }
    // If saving fails, the OS error text is returned, and nothing is logged or restarted.
    if (const std::error_code error = save_settings(startup.settings_path, Settings{choice})) {
        return shell::failure(platform::os_error_text(error.value()));
    }
    log::append_log(fmt::format("gpu choice {} (running on {})", choice, startup.running_adapter));
    // If the process runs on "auto" and the choice is "auto", this returns false and no restart
    // starts.
    if (choice == startup.running_adapter) {
        return false;
    }
    services.start_restart(app);
    return true;
}

shell::Result<void> toggle_fullscreen(shell::Window& window, FullscreenMemory& memory) {
    const auto fullscreen = window.is_fullscreen();
    if (!fullscreen) {
        return fullscreen.error();
    }
    if (!*fullscreen) {
        const auto maximized = window.is_maximized();
        // A failed query of the maximised state counts as not maximised.
        memory.was_maximized = maximized && *maximized;
    }
    // A failed switch is returned as it is, and the memory keeps what it recorded.
    if (auto changed = window.set_fullscreen(!*fullscreen); !changed) {
        return changed;
    }
    // *fullscreen is the state before the switch, so true here means the window is leaving full
    // screen.
    if (*fullscreen && memory.was_maximized) {
        return window.maximize();
    }
    return shell::success();
}

nlohmann::ordered_json serialize_gpu_info(const GpuInfo& info) {
    // The adapters are serialised in the order list_gpu_adapters gave them.
    nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
    for (const GpuAdapter& adapter : info.adapters) {
        adapters.push_back(serialize_gpu_adapter(adapter));
    }
    return {{"choice", info.choice}, {"started", info.started}, {"adapters", std::move(adapters)}};
}

}  // namespace tvl::app
