/*
 * Makes the one adapter decision of the process. The saved choice is read from the roaming
 * settings file, the adapters are listed once, and the adapter whose key matches supplies the LUID
 * that goes into the browser arguments.
 */
#include "app/gpu/adapter_decision.hpp"

#include "app/gpu/settings.hpp"
#include "config/identity.hpp"
#include "platform/user_dirs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tvl::app {
namespace {

// The first exact match wins; "auto" has none, since every key is made of hexadecimal ids and
// dashes.
const GpuAdapter* find_chosen_adapter(const std::vector<GpuAdapter>& adapters, std::string_view choice) {
    const auto found = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const GpuAdapter& adapter) { return adapter.key == choice; });
    return found == adapters.end() ? nullptr : &*found;
}

std::string browser_arguments(const GpuAdapter* chosen) {
    std::string args(BROWSER_ARGS);
    if (chosen) {
        // For a LUID "0,70245" this appends " --use-adapter-luid=0,70245" to BROWSER_ARGS.
        args += fmt::format(" --use-adapter-luid={}", chosen->luid);
    }
    return args;
}

}  // namespace

AdapterDecision decide_adapter(std::string choice, const AdapterFactoryMaker& make_adapter_factory) {
    AdapterDecision decision{std::move(choice), list_gpu_adapters(make_adapter_factory), std::nullopt, {}};
    // Points into decision.adapters, which does not change after this, so the pointer stays valid
    // until the return.
    const GpuAdapter* chosen = find_chosen_adapter(decision.adapters, decision.choice);
    if (chosen) {
        decision.chosen = *chosen;
    }
    decision.browser_args = browser_arguments(chosen);
    return decision;
}

AdapterDecision decide_adapter_at_start(const AdapterFactoryMaker& make_adapter_factory) {
    const auto roaming = platform::roaming_data_base();
    std::string choice =
        roaming ? load_settings(*roaming / config::APP_IDENTIFIER / "settings.json") : std::string("auto");
    return decide_adapter(std::move(choice), make_adapter_factory);
}

}  // namespace tvl::app
