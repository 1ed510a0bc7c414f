/*
 * Builds the wake signal on a one-slot concurrent channel: a raise is a non-blocking send, and a
 * wait receives that message or completes with the cancellation error.
 */
#include "platform/wake_signal.hpp"

#include "platform/async_runtime_asio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tvl::platform {

namespace asio = boost::asio;

// Room for one message: the kept raise.
struct WakeSignal::Channel {
    Channel() : channel(runtime_executor(), 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

WakeSignal::WakeSignal() : channel_(std::make_unique<Channel>()) {}

WakeSignal::~WakeSignal() = default;

// try_send never blocks, so a raise that finds the slot full is dropped.
void WakeSignal::raise() { channel_->channel.try_send(boost::system::error_code{}); }

asio::awaitable<void> WakeSignal::wait() {
    co_await channel_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace tvl::platform
