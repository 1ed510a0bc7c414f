#pragma once

#include "platform/graphics_adapters.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::app {

// One graphics adapter the user can choose. The fields keep the names of the JSON members they are
// written as.
struct GpuAdapter {
    // What the settings file stores: "{vendor}-{device}-{subsystem}-{revision}" in hexadecimal, with
    // "-{n}" after it for the n-th later adapter of the same four ids.
    std::string key;
    std::string name;  // the adapter's description, trimmed
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint64_t vramMb = 0;  // dedicated memory in whole MiB
    std::string luid;          // "{high},{low}", as the browser is given it
    bool highPerformance = false;
    bool powerSaving = false;

    bool operator==(const GpuAdapter&) const = default;
};

using AdapterFactoryMaker = std::function<std::unique_ptr<platform::AdapterFactory>()>;

// The adapters of the machine that can be chosen, the high-performance one first and the power-saving
// one last. Never fails: whatever cannot be read gives fewer adapters, at worst none.
std::vector<GpuAdapter> list_gpu_adapters(const AdapterFactoryMaker& make_factory = platform::create_adapter_factory);

// The LUID text of the adapter that the order puts first for the preference; empty when the query or
// the adapter's description fails.
std::optional<std::string> preferred_adapter_luid(platform::AdapterPreferenceOrder& order,
                                                  platform::GpuPreference preference);

// "{name} [{key} luid {luid}]", as the start line of the log lists the adapters.
std::string adapter_label(const GpuAdapter& adapter);

// Whether `a` goes before `b`: high performance first, power saving last, the others between them.
bool adapter_preference(const GpuAdapter& a, const GpuAdapter& b);

// The adapter as one JSON object, its members in the order of the fields.
nlohmann::ordered_json serialize_gpu_adapter(const GpuAdapter& adapter);

}  // namespace tvl::app
