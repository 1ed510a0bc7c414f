/*
 * Tests spawn_task and TaskHandle. abort stops a task that is waiting, or has not yet run, and
 * keeps it from running on. wait() returns for finished and failed tasks and for repeated waiters.
 * A task whose handles are all dropped still runs to its end. The test thread blocks with
 * run_awaitable or polls with sleeps while tasks run elsewhere.
 */
#include "platform/task.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tvl::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    // The timer uses the coroutine's own executor, so it runs where the task runs.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Sleeps "forever" inside a nested awaitable; records whether it ever got past the sleep.
asio::awaitable<void> sleep_then_mark(std::shared_ptr<std::atomic<bool>> woke) {
    // An hour keeps the task parked for the whole test; only abort can end it, and woke staying
    // false shows it never resumed.
    co_await sleep_for(1h);
    *woke = true;
}

asio::awaitable<void> mark_and_finish(std::shared_ptr<std::atomic<bool>> ran) {
    *ran = true;
    co_return;
}

asio::awaitable<void> fail_with_exception() {
    co_await sleep_for(1ms);
    throw std::runtime_error("task failure");
}

asio::awaitable<void> wait_for_all(std::vector<TaskHandle> tasks) {
    for (const TaskHandle& task : tasks) {
        co_await task.wait();
    }
}

TEST(Task, AbortEndsAWaitingTaskWithoutLettingItContinue) {
    auto woke = std::make_shared<std::atomic<bool>>(false);
    const TaskHandle task = spawn_task(sleep_then_mark(woke));
    // Unlike the next test, the 20 ms gives the task time to reach its sleep before abort.
    std::this_thread::sleep_for(20ms);
    task.abort();
    test::run_awaitable(task.wait());
    EXPECT_FALSE(*woke);
}

TEST(Task, AbortRightAfterSpawnStopsTheTaskBeforeItsFirstWait) {
    auto woke = std::make_shared<std::atomic<bool>>(false);
    const TaskHandle task = spawn_task(sleep_then_mark(woke));
    task.abort();
    test::run_awaitable(task.wait());
    EXPECT_FALSE(*woke);
}

TEST(Task, WaitReturnsForFinishedAndFailedTasksAndForEveryWaiter) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const TaskHandle finished = spawn_task(mark_and_finish(ran));
    const TaskHandle failed = spawn_task(fail_with_exception());
    // Each handle is awaited twice; completing at all shows that wait neither hangs nor rethrows
    // the failed task's exception.
    test::run_awaitable(wait_for_all({finished, failed, finished, failed}));
    EXPECT_TRUE(*ran);
    // A task that has ended is not disturbed by an abort, and the runtime keeps running tasks.
    finished.abort();
    auto ran_again = std::make_shared<std::atomic<bool>>(false);
    test::run_awaitable(spawn_task(mark_and_finish(ran_again)).wait());
    EXPECT_TRUE(*ran_again);
}

TEST(Task, ReleasingEveryHandleLeavesTheTaskRunning) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto body = [](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
        co_await sleep_for(30ms);
        *flag = true;
    };
    // The handle is discarded at once; the loop below polls for up to 200 * 10 ms = 2 s.
    static_cast<void>(spawn_task(body(ran)));
    for (int i = 0; i < 200 && !*ran; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(*ran);
}

}  // namespace
}  // namespace tvl::platform
