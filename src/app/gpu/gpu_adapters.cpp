/*
 * Lists the machine's graphics adapters through the platform factory and makes a GpuAdapter record
 * for each one that can be chosen. The record holds a trimmed UTF-8 name, a key built from the
 * hardware ids, the LUID text and the memory size. Software adapters and one fixed vendor and
 * device pair are left out. Identical ids get a counter in the key. With two or more adapters, the
 * system's high-performance and minimum-power picks are flagged and then used to order the list.
 */
#include "app/gpu/gpu_adapters.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace tvl::app {
namespace {

using platform::AdapterDescription;

// This vendor and device pair is left out by is_listed even when the adapter is not flagged as
// software.
constexpr std::uint32_t BASIC_RENDER_DRIVER_VENDOR = 0x1414;
constexpr std::uint32_t BASIC_RENDER_DRIVER_DEVICE = 0x008C;

// The description up to its first NUL unit (or all of it), decoded with every unpaired surrogate
// replaced by U+FFFD, without Unicode white space at either end.
std::string adapter_name(const AdapterDescription& description) {
    const char16_t* units = description.description.data();
    const auto length =
        static_cast<int32_t>(std::find(description.description.begin(), description.description.end(), u'\0') -
                             description.description.begin());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        // Reads one code point; a surrogate pair moves `next` on by two units.
        U16_NEXT(units, next, length, c);
        if (!u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // `begin` bounds the backward step, so the trimmed front is never read again.
        U16_PREV(units, begin, previous, c);
        if (!u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    std::string name;
    icu::UnicodeString(units + begin, end - begin).toUTF8String(name);
    return name;
}

bool is_listed(const AdapterDescription& description) {
    const bool software = (description.flags & platform::ADAPTER_FLAG_SOFTWARE) != 0;
    const bool basic_render_driver =
        description.vendor_id == BASIC_RENDER_DRIVER_VENDOR && description.device_id == BASIC_RENDER_DRIVER_DEVICE;
    return !software && !basic_render_driver;
}

// The record of an adapter, its key numbered after the adapters already listed with the same base.
GpuAdapter make_record(const AdapterDescription& description, const std::vector<GpuAdapter>& listed) {
    GpuAdapter adapter;
    adapter.name = adapter_name(description);
    // For vendor 0x10de, device 0x2204, subsystem 0x12345678 and revision 0xa1 this gives
    // "10de-2204-12345678-a1".
    const std::string base_key = fmt::format("{:04x}-{:04x}-{:08x}-{:02x}", description.vendor_id,
                                             description.device_id, description.subsys_id, description.revision);
    // The keys already given, "-1" included, start with the base, so the second twin gets "-1" and
    // the third "-2".
    const auto twins = std::count_if(listed.begin(), listed.end(),
                                     [&](const GpuAdapter& other) { return other.key.starts_with(base_key); });
    adapter.key = twins > 0 ? fmt::format("{}-{}", base_key, twins) : base_key;
    adapter.luid = platform::luid_text(description.luid);
    // Bytes to whole MiB, rounded down: 8589934592 becomes 8192.
    adapter.vramMb = description.dedicated_video_memory >> 20;
    adapter.vendorId = description.vendor_id;
    adapter.deviceId = description.device_id;
    return adapter;
}

// Flags the adapters that the system puts first for high performance and for minimum power, unless
// it names the same adapter for both or neither.
void flag_preferred(std::vector<GpuAdapter>& adapters, platform::AdapterPreferenceOrder& order) {
    const auto high_performance = preferred_adapter_luid(order, platform::GpuPreference::HighPerformance);
    const auto minimum_power = preferred_adapter_luid(order, platform::GpuPreference::MinimumPower);
    // Every adapter then keeps both flags false.
    if ((!high_performance && !minimum_power) || high_performance == minimum_power) {
        return;
    }
    for (GpuAdapter& adapter : adapters) {
        // The && keeps a missing LUID from being read.
        adapter.highPerformance = high_performance && adapter.luid == *high_performance;
        adapter.powerSaving = minimum_power && adapter.luid == *minimum_power;
    }
}

}  // namespace

std::vector<GpuAdapter> list_gpu_adapters(const AdapterFactoryMaker& make_factory) {
    std::vector<GpuAdapter> adapters;
    const std::unique_ptr<platform::AdapterFactory> factory = make_factory();
    // With no factory the list is empty.
    if (!factory) {
        return adapters;
    }
    // There is no upper bound; the loop ends at the first index the factory returns no adapter
    // for.
    for (std::uint32_t index = 0;; ++index) {
        const platform::GraphicsAdapterPtr adapter = factory->enum_adapter(index);
        if (!adapter) {
            break;
        }
        const auto description = adapter->description();
        // An adapter whose description fails is skipped, enumeration goes on, and it does not
        // count toward any twin number.
        if (description && is_listed(*description)) {
            adapters.push_back(make_record(*description, adapters));
        }
    }
    // A single adapter gets no flags and no sort.
    if (adapters.size() >= 2) {
        if (platform::AdapterPreferenceOrder* order = factory->preference_order()) {
            flag_preferred(adapters, *order);
        }
        // Stable, so adapters in the same group keep the factory's order; for example [A
        // power-saving, B, C high-performance] becomes [C, B, A].
        std::stable_sort(adapters.begin(), adapters.end(), adapter_preference);
    }
    return adapters;
}

std::optional<std::string> preferred_adapter_luid(platform::AdapterPreferenceOrder& order,
                                                  platform::GpuPreference preference) {
    // Only the first adapter of that preference order is asked for.
    const platform::GraphicsAdapterPtr adapter = order.adapter_by_preference(0, preference);
    if (!adapter) {
        return std::nullopt;
    }
    const auto description = adapter->description();
    if (!description) {
        return std::nullopt;
    }
    return platform::luid_text(description->luid);
}

std::string adapter_label(const GpuAdapter& adapter) {
    return fmt::format("{} [{} luid {}]", adapter.name, adapter.key, adapter.luid);
}

bool adapter_preference(const GpuAdapter& a, const GpuAdapter& b) {
    if (a.highPerformance != b.highPerformance) {
        // A high-performance adapter goes before any adapter that is not one.
        return a.highPerformance;
    }
    if (a.powerSaving != b.powerSaving) {
        // Between two adapters that are not high-performance, the one that is not power-saving
        // goes first.
        return !a.powerSaving;
    }
    // Adapters of the same group do not go before each other, which leaves their order to the
    // stable sort.
    return false;
}

nlohmann::ordered_json serialize_gpu_adapter(const GpuAdapter& adapter) {
    // An ordered_json keeps the members in the order they are written here.
    return {
        {"key", adapter.key},
        {"name", adapter.name},
        {"vendorId", adapter.vendorId},
        {"deviceId", adapter.deviceId},
        {"vramMb", adapter.vramMb},
        {"luid", adapter.luid},
        {"highPerformance", adapter.highPerformance},
        {"powerSaving", adapter.powerSaving},
    };
}

}  // namespace tvl::app
