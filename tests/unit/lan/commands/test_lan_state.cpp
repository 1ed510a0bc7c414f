/*
 * Checks room state and hosting shutdown. new_room starts closed and empty with next_player_id 1;
 * shutdown_hosting sends one close with code 1001 and reason "host left" to the host and every
 * client queue, stops the hosting's tasks, clears the room and leaves its counters alone, and a
 * second call queues nothing. Dropping a Hosting stops it as well, and a Lan registered in a
 * StateRegistry starts with both its finder and hosting slots empty. The helpers build a Hosting
 * from two tasks that only end when aborted, so awaiting them proves something stopped them.
 */
#include "lan/commands/lan_state.hpp"
#include "lan/hosting/hosting.hpp"
#include "lan/hosting/room.hpp"
#include "platform/async_runtime_asio.hpp"
#include "shell/state_registry.hpp"
#include "tests/support/drain_queue.hpp"
#include "tests/support/open_room.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tvl::lan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The timer is set to the largest time point, so the coroutine only ends when its task is aborted.
asio::awaitable<void> wait_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

using test::open_room;

Hosting start_hosting(std::shared_ptr<Room> room) {
    // Both tasks run the never-ending wait, so they finish only if shutdown or release aborts
    // them.
    return Hosting({platform::spawn_task(wait_forever()), platform::spawn_task(wait_forever())}, std::move(room));
}

void expect_only_host_left(const std::vector<QueuedItem>& items) {
    ASSERT_EQ(items.size(), 1u);
    // The queue must hold exactly one item, and that item must be a QueuedClose rather than a
    // message.
    const auto* close = std::get_if<QueuedClose>(&items[0]);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->code, 1001);
    EXPECT_EQ(close->reason, "host left");
}

void expect_stopped(const Hosting& hosting) {
    for (const platform::TaskHandle& task : hosting.tasks) {
        // Waiting on each task first means the room checks below run after both tasks have ended;
        // a task left running would keep this wait from returning.
        test::run_awaitable(task.wait());
    }
    const auto state = hosting.room->room_state.lock();
    EXPECT_FALSE(state->open);
    EXPECT_FALSE(state->beacon_info.has_value());
    EXPECT_TRUE(state->players.empty());
    EXPECT_FALSE(state->host.has_value());
}

TEST(LanState, NewRoomIsEmptyAndClosed) {
    const RoomState state = new_room();
    EXPECT_FALSE(state.beacon_info.has_value());
    EXPECT_TRUE(state.players.empty());
    EXPECT_FALSE(state.host.has_value());
    EXPECT_EQ(state.host_generation, 0u);
    EXPECT_EQ(state.pending, 0u);
    EXPECT_EQ(state.next_player_id, 1u);
    EXPECT_FALSE(state.open);
    EXPECT_FALSE(state.host_claimed);
}

TEST(LanState, ShutdownTellsHostAndEveryClientOnceAndClosesTheRoom) {
    const Hosting hosting = start_hosting(open_room());
    std::vector<SendQueueReceiver> receivers;
    {
        auto state = hosting.room->room_state.lock();
        state->beacon_info = nlohmann::json{{"name", "game"}};
        // host_generation and pending are set to 1 so the test can later confirm shutdown does not
        // change them.
        state->host_generation = 1;
        state->pending = 1;
        auto [host_sender, host_receiver] = make_send_queue();
        state->host = HostRegistration{1, std::move(host_sender)};
        // The host's receiver goes first, then the receivers of players 1 to 3.
        receivers.push_back(std::move(host_receiver));
        for (std::uint32_t id = 1; id <= 3; ++id) {
            auto [sender, receiver] = make_send_queue();
            state->players.emplace(id, std::move(sender));
            receivers.push_back(std::move(receiver));
        }
        // A client whose connection has just ended: its entry is still there, its receiver is gone.
        auto [ended_sender, ended_receiver] = make_send_queue();
        state->players.emplace(4, std::move(ended_sender));
    }
    shutdown_hosting(hosting);
    // Running shutdown twice checks the second run sends nothing more and does not fail on a room
    // that is already cleared.
    shutdown_hosting(hosting);

    expect_stopped(hosting);
    // The queues end after one item each: the room released every sending end and the second run
    // queued nothing.
    for (SendQueueReceiver& receiver : receivers) {
        expect_only_host_left(test::drain_queue(receiver));
    }
    const auto state = hosting.room->room_state.lock();
    // The players were inserted directly, so next_player_id was never advanced and is expected to
    // stay 1.
    EXPECT_EQ(state->host_generation, 1u);
    EXPECT_EQ(state->pending, 1u);
    EXPECT_EQ(state->next_player_id, 1u);
}

TEST(LanState, ReleasingAHostingStopsItEvenWithoutConnections) {
    const std::shared_ptr<Room> room = open_room();
    std::vector<platform::TaskHandle> tasks;
    {
        const Hosting hosting = start_hosting(room);
        // The task handles are copied out so they can still be awaited after the Hosting is
        // destroyed at the end of this block, without any shutdown_hosting call.
        tasks.assign(hosting.tasks.begin(), hosting.tasks.end());
    }
    for (const platform::TaskHandle& task : tasks) {
        test::run_awaitable(task.wait());
    }
    // Destroying the Hosting alone must have closed the room.
    EXPECT_FALSE(room->room_state.lock()->open);
}

TEST(LanState, AnEmptyLanCanBeRegisteredAndBothSlotsStartEmpty) {
    shell::StateRegistry registry;
    ASSERT_TRUE(registry.manage(Lan{}));
    Lan* lan = registry.try_state<Lan>();
    ASSERT_NE(lan, nullptr);
    EXPECT_FALSE(lan->finder.lock()->has_value());
    // The hosting slot's lock has to be awaited, unlike the finder's, so this check runs as a
    // coroutine through run_awaitable.
    auto hosting_is_empty = [](Lan& lan) -> asio::awaitable<bool> {
        co_return !(co_await lan.hosting.lock())->has_value();
    };
    EXPECT_TRUE(test::run_awaitable(hosting_is_empty(*lan)));
}

}  // namespace
}  // namespace tvl::lan
