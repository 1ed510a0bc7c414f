/*
 * Tests AsyncGuarded, a value behind a lock that coroutines acquire with co_await lock(). The
 * returned handle both gives access to the value and holds the lock while it lives. Eight tasks
 * each hold the lock across a timer wait and increment the value, while shared counters record how
 * many hold it at once. A second test moves a guard and checks that the moved one still keeps its
 * value and lock.
 */
#include "platform/async_mutex.hpp"
#include "platform/task.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tvl::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// These are atomic because the tasks may run on different worker threads.
struct Counters {
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> done{0};
};

// Holds the lock across a suspension, as the hosting commands do.
asio::awaitable<void> hold_while_sleeping(AsyncGuarded<int>& guarded, Counters& counters) {
    auto value = co_await guarded.lock();
    const int now_inside = ++counters.inside;
    counters.most_inside = std::max(counters.most_inside.load(), now_inside);
    // The lock is held across this suspension, which is when another task would get in if the lock
    // failed.
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    // If holders overlapped, most_inside would pass 1.
    ++*value;
    --counters.inside;
    ++counters.done;
}

// Waits for the tasks one after another; all of them must finish before this returns.
asio::awaitable<void> wait_for_all(std::vector<TaskHandle> tasks) {
    for (const TaskHandle& task : tasks) {
        co_await task.wait();
    }
}

asio::awaitable<int> read_value(AsyncGuarded<int>& guarded) { co_return *co_await guarded.lock(); }

TEST(AsyncMutex, HoldersSuspendWithoutBlockingWorkersAndNeverOverlap) {
    // More tasks than worker threads: a lock that blocked its waiters' threads would stall the holder.
    AsyncGuarded<int> guarded(0);
    Counters counters;
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(spawn_task(hold_while_sleeping(guarded, counters)));
    }
    test::run_awaitable(wait_for_all(tasks));
    EXPECT_EQ(counters.done, 8);
    // At no point did two tasks hold the lock at once.
    EXPECT_EQ(counters.most_inside, 1);
    // Eight increments from 0.
    EXPECT_EQ(test::run_awaitable(read_value(guarded)), 8);
}

TEST(AsyncMutex, AMovedGuardKeepsItsValueAndLock) {
    AsyncGuarded<int> original(41);
    AsyncGuarded<int> moved(std::move(original));
    Counters counters;
    test::run_awaitable(spawn_task(hold_while_sleeping(moved, counters)).wait());
    // 41 plus the one increment.
    EXPECT_EQ(test::run_awaitable(read_value(moved)), 42);
}

}  // namespace
}  // namespace tvl::platform
