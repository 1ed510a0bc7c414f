#pragma once

#include "platform/graphics_adapters.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tvl::platform {

// A machine's adapters as a test scripts them.
struct MemoryAdapterScript {
    // The enumeration in order; an empty entry is an adapter whose description cannot be read.
    std::vector<std::optional<AdapterDescription>> adapters;
    // Whether the factory offers a preference order at all.
    bool has_preference_order = true;
    // The position in `adapters` of the adapter that the system puts first for each preference;
    // empty when that query fails. Only the first place of each order is scripted.
    std::optional<std::size_t> high_performance_first;
    std::optional<std::size_t> minimum_power_first;
};

std::unique_ptr<AdapterFactory> create_memory_adapter_factory(MemoryAdapterScript script);

}  // namespace tvl::platform
