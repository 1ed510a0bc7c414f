#pragma once

#include "platform/adapter_luid.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tvl::platform {

// The machine's graphics adapters, described and enumerated the way DXGI does it, so that the
// program's adapter rules read the same on every system.

// Set in AdapterDescription::flags for an adapter without hardware behind it.
inline constexpr std::uint32_t ADAPTER_FLAG_SOFTWARE = 2;

inline constexpr std::size_t ADAPTER_DESCRIPTION_UNITS = 128;

struct AdapterDescription {
    // UTF-16, ended by the first NUL unit unless it fills all units.
    std::array<char16_t, ADAPTER_DESCRIPTION_UNITS> description{};
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t subsys_id = 0;  // subsystem device id in the high half, subsystem vendor id in the low half
    std::uint32_t revision = 0;
    std::uint64_t dedicated_video_memory = 0;  // bytes
    AdapterLuid luid;
    std::uint32_t flags = 0;
};

enum class GpuPreference : std::uint32_t {
    MinimumPower = 1,
    HighPerformance = 2,
};

class GraphicsAdapter {
public:
    virtual ~GraphicsAdapter() = default;
    // Empty when the description cannot be read.
    virtual std::optional<AdapterDescription> description() const = 0;
};

using GraphicsAdapterPtr = std::unique_ptr<GraphicsAdapter>;

// The adapters in the order the system prefers them for a purpose. Not every factory offers it.
class AdapterPreferenceOrder {
public:
    virtual ~AdapterPreferenceOrder() = default;
    // The adapter at `index` of that order; null when there is none or the query fails.
    virtual GraphicsAdapterPtr adapter_by_preference(std::uint32_t index, GpuPreference preference) = 0;
};

class AdapterFactory {
public:
    virtual ~AdapterFactory() = default;
    // The adapter at `index` of the enumeration; null past the last one or when enumerating fails.
    virtual GraphicsAdapterPtr enum_adapter(std::uint32_t index) = 0;
    // The preference order, or null when this factory has none. Lives as long as the factory.
    virtual AdapterPreferenceOrder* preference_order() = 0;
};

// The factory over this machine's adapters; null when it cannot be made.
std::unique_ptr<AdapterFactory> create_adapter_factory();

}  // namespace tvl::platform
