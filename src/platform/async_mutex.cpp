#include "platform/async_mutex.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

namespace tvl::platform {

namespace asio = boost::asio;

// The lock is a channel with room for one value: locking sends a value and waits while the room is
// taken; unlocking takes the value out, which lets the first waiting sender in.
struct AsyncMutex::State {
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    Channel& channel() {
        // Made at the first lock, so that a registered but unused lock does not start the runtime.
        std::call_once(made, [this] { slot.emplace(runtime_executor(), 1); });
        return *slot;
    }

    void unlock() {
        channel().try_receive([](boost::system::error_code) {});
    }

    std::once_flag made;
    std::optional<Channel> slot;
};

AsyncMutex::Lock::~Lock() {
    if (state_ != nullptr) {
        state_->unlock();
    }
}

AsyncMutex::AsyncMutex() : state_(std::make_unique<State>()) {}
AsyncMutex::AsyncMutex(AsyncMutex&&) noexcept = default;
AsyncMutex& AsyncMutex::operator=(AsyncMutex&&) noexcept = default;
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutex::Lock> AsyncMutex::lock() {
    co_await state_->channel().async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Lock(state_.get());
}

}  // namespace tvl::platform
