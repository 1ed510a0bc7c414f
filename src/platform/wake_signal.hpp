#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tvl::platform {

// A wake-up raised from any thread for one task that waits for it. A raise that finds nobody waiting is
// kept for the next wait; one kept raise is enough, so further ones are dropped. After a cancelled wait,
// though, Boost 1.81's channel keeps no raise until the next wait begins. Needs the async runtime.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise();

    // Completes once raised (at once for a kept raise), or when the wait is cancelled.
    boost::asio::awaitable<void> wait();

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

}  // namespace tvl::platform
