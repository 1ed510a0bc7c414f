#pragma once

#include "app/app_state.hpp"
#include "app/gpu/gpu_adapters.hpp"
#include "app/gpu/restart.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tvl::app {

// The answer of gpu_info: the saved choice, the one this process started with, and the adapters now.
struct GpuInfo {
    std::string choice;
    std::string started;
    std::vector<GpuAdapter> adapters;
};

// What the host commands reach beyond the window shell: the machine's adapters and a real restart by
// default; tests script both.
struct HostServices {
    AdapterFactoryMaker make_adapter_factory = platform::create_adapter_factory;
    std::function<void(shell::App&)> start_restart = start_restart_thread;
};

// The settings file's choice, the adapter the process runs with and a fresh list of the adapters.
GpuInfo gpu_info(const StartupDecision& startup, const AdapterFactoryMaker& make_adapter_factory);

// Saves the choice ("auto" or the key of a present adapter) and, when it differs from the one the
// process started with, starts a restart: true. False when the process already runs with it.
shell::Result<bool> set_gpu(shell::App& app, const StartupDecision& startup, const std::string& choice,
                            const HostServices& services);

// Switches the window between borderless full screen and its windowed placement, maximised again on
// leaving when it was maximised on entering.
shell::Result<void> toggle_fullscreen(shell::Window& window, FullscreenMemory& memory);

// The answer as one JSON object: "choice", "started", "adapters" in that order.
nlohmann::ordered_json serialize_gpu_info(const GpuInfo& info);

}  // namespace tvl::app
