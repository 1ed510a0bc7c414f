#pragma once

#include "lan/outgoing.hpp"
#include "tests/support/run_awaitable.hpp"

#include <vector>

namespace tvl::test {

// Every item of the queue until it reports its end (or overflow); fails as run_awaitable does when the
// end does not come.
inline std::vector<lan::Outgoing> drain_queue(lan::OutgoingReceiver& receiver) {
    return run_awaitable([](lan::OutgoingReceiver& queue) -> boost::asio::awaitable<std::vector<lan::Outgoing>> {
        std::vector<lan::Outgoing> items;
        while (queue.take_all(items) == lan::QueueState::open) {
            co_await queue.wait();
        }
        co_return items;
    }(receiver));
}

}  // namespace tvl::test
