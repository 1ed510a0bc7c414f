#pragma once

#include "app/gpu/gpu_adapters.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// The start of every window's browser arguments.
inline constexpr std::string_view BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// The graphics adapter this process runs on, decided once: the browser's processes get it through the
// environment before any thread starts, and the start line, AppState and the window report that same
// decision, whatever the settings file or the machine's adapters say later.
struct AdapterDecision {
    std::string choice;                // the saved choice as read, "auto" included
    std::vector<GpuAdapter> adapters;  // the machine's adapters when the choice was read
    std::optional<GpuAdapter> chosen;  // the adapter whose key is the choice; none runs on auto
    std::string browser_args;          // BROWSER_ARGS, with the switch for the chosen adapter
};

// Lists the machine's adapters once and picks the first whose key is the choice, byte for byte
// (none for "auto"); the browser arguments carry the switch for that adapter when there is one.
AdapterDecision decide_adapter(std::string choice, const AdapterFactoryMaker& make_adapter_factory);

// The decision for the user's saved choice ("auto" when no per-user folder can hold it). Made before
// the shell starts (and so before any thread) because the adapter reaches the browser's processes
// through the environment.
AdapterDecision decide_adapter_at_start(
    const AdapterFactoryMaker& make_adapter_factory = platform::create_adapter_factory);

}  // namespace tvl::app
