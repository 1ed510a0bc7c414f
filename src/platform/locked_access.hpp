#pragma once

#include <utility>

namespace tvl::platform {

template <class T>
class Guarded;
template <class T>
class AsyncGuarded;

// The way to a guarded value: holds the guard's lock for as long as it lives, and only the guards make one.
template <class T, class Lock>
class LockedAccess {
public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    friend class Guarded<T>;
    friend class AsyncGuarded<T>;
    LockedAccess(Lock lock, T* value) : lock_(std::move(lock)), value_(value) {}
    Lock lock_;
    T* value_;
};

}  // namespace tvl::platform
