/*
 * Serves a scripted list of adapter descriptions through the AdapterFactory interfaces. One object
 * acts as both factory and preference order, and it hands itself out as the order only when the
 * script allows it. Each call makes a fresh MemoryAdapter holding a copy of the scripted
 * description.
 */
#include "platform/memory_adapter_factory.hpp"

#include <utility>

namespace tvl::platform {
namespace {

class MemoryAdapter final : public GraphicsAdapter {
public:
    explicit MemoryAdapter(std::optional<AdapterDescription> description) : description_(std::move(description)) {}
    std::optional<AdapterDescription> description() const override { return description_; }

private:
    std::optional<AdapterDescription> description_;
};

class MemoryAdapterFactory final : public AdapterFactory, public AdapterPreferenceOrder {
public:
    explicit MemoryAdapterFactory(MemoryAdapterScript script) : script_(std::move(script)) {}

    GraphicsAdapterPtr enum_adapter(std::uint32_t index) override { return adapter_at(index); }

    AdapterPreferenceOrder* preference_order() override { return script_.has_preference_order ? this : nullptr; }

    // Any preference other than HighPerformance reads minimum_power_first. Only index 0 of an
    // order is scripted, so later indexes return null, as does an unset first place. A scripted
    // position past the end of adapters also gives null through adapter_at.
    GraphicsAdapterPtr adapter_by_preference(std::uint32_t index, GpuPreference preference) override {
        const auto& first =
            preference == GpuPreference::HighPerformance ? script_.high_performance_first : script_.minimum_power_first;
        if (index != 0 || !first) {
            return nullptr;
        }
        return adapter_at(*first);
    }

private:
    GraphicsAdapterPtr adapter_at(std::size_t index) const {
        if (index >= script_.adapters.size()) {
            return nullptr;
        }
        return std::make_unique<MemoryAdapter>(script_.adapters[index]);
    }

    MemoryAdapterScript script_;
};

}  // namespace

std::unique_ptr<AdapterFactory> create_memory_adapter_factory(MemoryAdapterScript script) {
    return std::make_unique<MemoryAdapterFactory>(std::move(script));
}

}  // namespace tvl::platform
