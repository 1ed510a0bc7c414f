#pragma once

#include "platform/locked_access.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace tvl::platform {

// A lock for tasks of the async runtime: a task that waits for it is suspended, not blocked, and the
// holder may suspend while it holds it. Waiting tasks get the lock in the order in which they asked.
// The runtime is not created until the first lock().
class AsyncMutex {
    struct State;

public:
    // Held until destroyed; a moved-from Lock holds nothing.
    class Lock {
    public:
        Lock(Lock&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock();

    private:
        friend class AsyncMutex;
        explicit Lock(State* state) : state_(state) {}
        State* state_;
    };

    AsyncMutex();
    AsyncMutex(AsyncMutex&&) noexcept;
    AsyncMutex& operator=(AsyncMutex&&) noexcept;
    ~AsyncMutex();

    boost::asio::awaitable<Lock> lock();

private:
    std::unique_ptr<State> state_;
};

// A value that only the holder of its AsyncMutex may use.
template <class T>
class AsyncGuarded {
public:
    using Access = LockedAccess<T, AsyncMutex::Lock>;

    AsyncGuarded() : value_(std::make_unique<T>()) {}
    template <class First, class... Rest>
    explicit AsyncGuarded(First&& first, Rest&&... rest)
        : value_(std::make_unique<T>(std::forward<First>(first), std::forward<Rest>(rest)...)) {}

    boost::asio::awaitable<Access> lock() {
        AsyncMutex::Lock lock = co_await mutex_.lock();
        co_return Access(std::move(lock), value_.get());
    }

private:
    AsyncMutex mutex_;
    // On the heap, so that moving the guard before first use keeps the value where an Access points.
    std::unique_ptr<T> value_;
};

}  // namespace tvl::platform
