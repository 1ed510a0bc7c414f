#pragma once

#include "platform/async_runtime_asio.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace tvl::test {

// Runs the awaitable on the async runtime and waits for its result, failing with an exception when it
// has not completed within the limit (so that a hang shows as a failure, not a stuck test).
template <class T>
T run_awaitable(boost::asio::awaitable<T> work, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::future<T> result =
        boost::asio::co_spawn(platform::runtime_executor(), std::move(work), boost::asio::use_future);
    if (result.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("the awaitable did not complete in time");
    }
    return result.get();
}

}  // namespace tvl::test
