#pragma once

#include "main/gpu_adapters.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// The start of every window's browser arguments.
inline constexpr std::string_view BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// The first adapter whose key is the saved choice, byte for byte; null when none is ("auto" included).
const GpuAdapter* find_chosen_adapter(const std::vector<GpuAdapter>& adapters, std::string_view choice);

// BROWSER_ARGS, followed by the switch that makes the browser use the chosen adapter when there is one.
std::string browser_arguments(const GpuAdapter* chosen);

// The browser arguments for the saved choice, decided again before the shell starts (and so before
// any thread) because the adapter reaches the browser's processes through the environment.
std::string browser_arguments_at_start(
    const AdapterFactoryMaker& make_adapter_factory = platform::create_adapter_factory);

// The setup hook: decides the game folder, the adapter and the page, logs the start line, registers
// AppState, waits for the browser data folder and opens the window. An error when a per-user folder
// cannot be resolved or the window's address does not parse; does not return when every window
// attempt fails.
shell::Result<void> setup(shell::App& app,
                          const AdapterFactoryMaker& make_adapter_factory = platform::create_adapter_factory);

}  // namespace tvl::app
