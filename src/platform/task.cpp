#include "platform/task.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace tvl::platform {

namespace asio = boost::asio;

struct TaskHandle::State {
    explicit State(const asio::any_io_executor& executor) : executor(executor), ended(executor) {}

    // The abort is emitted on the runtime's one network thread, where the body runs: a cancellation
    // signal must never race with the operations it cancels.
    asio::any_io_executor executor;
    asio::cancellation_signal abort_signal;
    // Closed when the task has ended; every receive on a closed channel completes at once.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
};

TaskHandle::TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

void TaskHandle::abort() const {
    if (!state_) {
        return;
    }
    asio::post(state_->executor, [state = state_] { state->abort_signal.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<void> TaskHandle::wait() const {
    // The awaitable holds the state itself, so it does not depend on this handle once made.
    auto until_ended = [](std::shared_ptr<State> state) -> asio::awaitable<void> {
        if (state) {
            co_await state->ended.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        }
    };
    return until_ended(state_);
}

TaskHandle spawn_task(asio::awaitable<void> body) {
    auto state = std::make_shared<TaskHandle::State>(runtime_executor());
    asio::co_spawn(state->executor, std::move(body),
                   asio::bind_cancellation_slot(state->abort_signal.slot(),
                                                [state](std::exception_ptr) { state->ended.close(); }));
    return TaskHandle(std::move(state));
}

}  // namespace tvl::platform
