#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tvl::platform {

class TaskHandle;

// Starts the body as a task on the async runtime's network thread and returns its handle. Callable from
// any thread, coroutine or not; the runtime is created by its first use. An exception that escapes the
// body ends the task and nothing else.
TaskHandle spawn_task(boost::asio::awaitable<void> body);

// The handle of a task started by spawn_task. Copies refer to the same task. Releasing every handle
// leaves the task running: only abort() stops it.
class TaskHandle {
public:
    // Asks the task to stop at its next wait and returns at once; any thread. Does nothing once the task
    // has ended, or on a handle that has been moved from.
    void abort() const;

    // Completes when the task has ended: finished, aborted or failed.
    boost::asio::awaitable<void> wait() const;

private:
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state);
    friend TaskHandle spawn_task(boost::asio::awaitable<void> body);

    std::shared_ptr<State> state_;
};

}  // namespace tvl::platform
