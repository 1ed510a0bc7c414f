#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace tvl::shell {

// Values registered once per type and held until the process ends. Lookups may come from any thread.
class StateRegistry {
public:
    // Registers the value; false (and the value is dropped) when a value of that type is already there.
    template <class T>
    bool manage(T value) {
        return manage_shared(std::make_shared<T>(std::move(value)));
    }

    // The same for a value that cannot be moved, made beforehand.
    template <class T>
    bool manage_shared(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value of that type, or null. The value lives as long as the registry.
    template <class T>
    T* try_state() const {
        std::shared_lock lock(mutex_);
        const auto found = states_.find(std::type_index(typeid(T)));
        return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tvl::shell
