#pragma once

#include "lan/websocket/send_queue.hpp"
#include "tests/support/run_awaitable.hpp"

#include <vector>

namespace tvl::test {

// Every item of the queue until it reports its end (or overflow); fails as run_awaitable does when the
// end does not come.
inline std::vector<lan::QueuedItem> drain_queue(lan::SendQueueReceiver& receiver) {
    return run_awaitable([](lan::SendQueueReceiver& queue) -> boost::asio::awaitable<std::vector<lan::QueuedItem>> {
        std::vector<lan::QueuedItem> items;
        while (queue.take_all(items) == lan::QueueState::open) {
            co_await queue.wait();
        }
        co_return items;
    }(receiver));
}

}  // namespace tvl::test
