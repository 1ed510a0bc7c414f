#pragma once

#include "platform/locked_access.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace tvl::platform {

// A value behind a plain (blocking) mutex, reachable only while the mutex is held. An exception inside a
// locked section releases the mutex and leaves the value as that section left it.
template <class T>
class Guarded {
public:
    using Access = LockedAccess<T, std::unique_lock<std::mutex>>;

    Guarded() : slot_(std::make_unique<Slot>()) {}
    template <class First, class... Rest>
    explicit Guarded(First&& first, Rest&&... rest)
        : slot_(std::make_unique<Slot>(std::forward<First>(first), std::forward<Rest>(rest)...)) {}

    Access lock() { return Access(std::unique_lock(slot_->mutex), &slot_->value); }

private:
    // On the heap, so that the guard can be moved before it is shared (a mutex itself cannot be).
    struct Slot {
        template <class... Args>
        explicit Slot(Args&&... args) : value(std::forward<Args>(args)...) {}
        std::mutex mutex;
        T value;
    };
    std::unique_ptr<Slot> slot_;
};

}  // namespace tvl::platform
