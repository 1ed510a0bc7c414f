/*
 * Tests the send queue and SenderBacklog. make_send_queue returns a sender and a receiver. Senders
 * can be copied and can put messages or a close from any thread. The receiver takes all queued
 * items at once, can wait for new ones, and reports whether the queue is open, ended because every
 * sender is gone, or overflowed past an optional byte bound. SenderBacklog counts the bytes of
 * every live message that holds a BacklogShare, and lets a coroutine wait until that count is
 * within its bound.
 */
#include "lan/websocket/send_queue.hpp"
#include "tests/support/drain_queue.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace tvl::lan {
namespace {

using namespace std::chrono_literals;

QueuedMessage message(QueuedMessage::Kind kind, std::string payload) {
    return {kind, std::make_shared<const std::string>(std::move(payload))};
}

TEST(SendQueue, GivesItemsInOrderThenEndsWhenEverySenderIsGone) {
    auto [sender, receiver] = make_send_queue();
    // Held in an optional so the copy can be dropped while the original lives; the queue ends only
    // once both are gone.
    std::optional<SendQueueSender> copy = sender;
    sender.put(message(QueuedMessage::Kind::text, "first"));
    copy->put(QueuedClose{4000, "bye"});
    sender.put(message(QueuedMessage::Kind::binary, "third"));
    copy.reset();
    {
        // Leaving this block destroys the last sender, which ends the queue.
        const SendQueueSender last = std::move(sender);
    }
    const std::vector<QueuedItem> items = test::drain_queue(receiver);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(*std::get<QueuedMessage>(items[0]).payload, "first");
    EXPECT_EQ(std::get<QueuedMessage>(items[0]).kind, QueuedMessage::Kind::text);
    EXPECT_EQ(std::get<QueuedClose>(items[1]).code, 4000);
    EXPECT_EQ(std::get<QueuedClose>(items[1]).reason, "bye");
    EXPECT_EQ(std::get<QueuedMessage>(items[2]).kind, QueuedMessage::Kind::binary);
}

TEST(SendQueue, TakesEverythingQueuedAtOnceAndSaysWhetherMoreMayCome) {
    auto [sender, receiver] = make_send_queue();
    std::vector<QueuedItem> items;
    // An empty, open queue gives nothing and still reports open.
    EXPECT_EQ(receiver.take_all(items), QueueState::open);
    EXPECT_TRUE(items.empty());
    sender.put(message(QueuedMessage::Kind::text, "one"));
    sender.put(message(QueuedMessage::Kind::text, "two"));
    EXPECT_EQ(receiver.take_all(items), QueueState::open);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*std::get<QueuedMessage>(items[1]).payload, "two");
    // take_all appends to `items` rather than replacing them, so the two items stay and nothing
    // new is added.
    EXPECT_EQ(receiver.take_all(items), QueueState::open);
    EXPECT_EQ(items.size(), 2u) << "taken items are gone from the queue";
    {
        const SendQueueSender last = std::move(sender);
        // put works on a const sender.
        last.put(message(QueuedMessage::Kind::text, "three"));
    }
    // The end is reported in the same call that gives the last item.
    EXPECT_EQ(receiver.take_all(items), QueueState::ended);
    EXPECT_EQ(items.size(), 3u) << "what was put before the end is still given";
}

TEST(SendQueue, AWaitingReceiverWakesForAnItemPutOnAnotherThreadOrWhenWoken) {
    auto [sender, receiver] = make_send_queue();
    // use_future lets the test thread check from outside whether the coroutine's wait has
    // finished.
    std::future<void> waited =
        boost::asio::co_spawn(platform::runtime_executor(), receiver.wait(), boost::asio::use_future);
    // The pause gives a wrong early return time to show up; a timeout means it is still waiting.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
    std::thread([&sender] { sender.put(QueuedClose{1000, ""}); }).join();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    std::vector<QueuedItem> items;
    // Waiting takes nothing, so the item is still there for take_all.
    EXPECT_EQ(receiver.take_all(items), QueueState::open);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<QueuedClose>(items[0]).code, 1000);

    waited = boost::asio::co_spawn(platform::runtime_executor(), receiver.wait(), boost::asio::use_future);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
    // wake ends a wait even though nothing was queued.
    receiver.wake();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

// A five-byte payload plus a five-byte close reason stays within the bound of 10, and one more
// byte passes it.
TEST(SendQueue, OverTheBoundItDropsEverythingAndEndsAtOnce) {
    auto [sender, receiver] = make_send_queue(10);
    sender.put(message(QueuedMessage::Kind::text, "12345"));
    sender.put(QueuedClose{4000, "12345"});
    EXPECT_FALSE(receiver.overflowed());
    sender.put(message(QueuedMessage::Kind::binary, "!"));
    EXPECT_TRUE(receiver.overflowed());
    // Once overflowed, later puts are dropped.
    sender.put(message(QueuedMessage::Kind::binary, "later"));
    std::vector<QueuedItem> items;
    EXPECT_EQ(receiver.take_all(items), QueueState::overflowed) << "ends though a sender remains";
    EXPECT_TRUE(items.empty());
}

// Each 10-byte message fills the bound, but taking it frees the room, so 50 bytes pass over five
// rounds without overflowing.
TEST(SendQueue, TakenItemsMakeRoomAgain) {
    auto [sender, receiver] = make_send_queue(10);
    for (int i = 0; i < 5; ++i) {
        sender.put(message(QueuedMessage::Kind::text, "1234567890"));
        std::vector<QueuedItem> items;
        ASSERT_EQ(receiver.take_all(items), QueueState::open) << i;
        ASSERT_EQ(items.size(), 1u) << i;
    }
}

TEST(SenderBacklog, CountsEveryCopyOfAMessageUntilItIsGone) {
    const auto backlog = std::make_shared<SenderBacklog>(100);
    auto [sender, receiver] = make_send_queue();
    {
        QueuedMessage first = message(QueuedMessage::Kind::binary, "12345");
        first.backlog = BacklogShare(backlog, 5);
        // Copying a message copies its share, so the backlog counts 5 for each copy.
        const QueuedMessage copy = first;
        EXPECT_EQ(backlog->bytes(), 10u);
        // Moving the message into the queue does not change the count.
        sender.put(std::move(first));
        EXPECT_EQ(backlog->bytes(), 10u);
    }
    EXPECT_EQ(backlog->bytes(), 5u) << "the queued copy still counts";
    {
        std::vector<QueuedItem> items;
        // The items vector is destroyed at the end of the block, releasing the last copy.
        receiver.take_all(items);
    }
    EXPECT_EQ(backlog->bytes(), 0u);
}

// A paused reader must resume as soon as the backlog is down to its bound, not at some later poll.
TEST(SenderBacklog, AWaitEndsWhenTheMessageThatBringsItWithinTheBoundIsLetGo) {
    const auto backlog = std::make_shared<SenderBacklog>(5);
    // Two shares of 5 make 10, over the bound of 5.
    std::optional<BacklogShare> first(std::in_place, backlog, 5);
    std::optional<BacklogShare> second(std::in_place, backlog, 5);
    EXPECT_TRUE(backlog->over_bound());
    std::future<void> waited =
        boost::asio::co_spawn(platform::runtime_executor(), backlog->wait_within_bound(), boost::asio::use_future);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
    // Releasing on another thread brings the count to 5, which is within the bound, and that alone
    // ends the wait.
    std::thread([&first] { first.reset(); }).join();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(backlog->over_bound());

    // Replacing the share releases its 5 and adds 50, so the backlog is over the bound again.
    second = BacklogShare(backlog, 50);
    waited = boost::asio::co_spawn(platform::runtime_executor(), backlog->wait_within_bound(), boost::asio::use_future);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
    // interrupt ends the wait even though the backlog is still over the bound.
    backlog->interrupt();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready) << "interrupted";
}

}  // namespace
}  // namespace tvl::lan
