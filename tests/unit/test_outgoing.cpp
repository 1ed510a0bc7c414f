/*
 * Tests the outgoing queue. make_outgoing_queue returns a sender, which can be copied and can put
 * items from any thread, and a receiver whose awaitable receive yields items in order, then
 * nothing once the queue has ended. The queue ends when every sender is gone. It also ends at once
 * when its optional byte bound is passed, which drops what was queued. SenderBacklog counts the
 * bytes held by live message copies through BacklogShare.
 */
#include "lan/outgoing.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tvl::lan {
namespace {

using namespace std::chrono_literals;

OutgoingMessage message(OutgoingMessage::Kind kind, std::string payload) {
    // The payload is shared and const, so copies of a message share one string.
    return {kind, std::make_shared<const std::string>(std::move(payload))};
}

// Every item until the queue reports its end.
boost::asio::awaitable<std::vector<Outgoing>> drain(OutgoingReceiver& receiver) {
    std::vector<Outgoing> items;
    // receive yields an empty optional when the queue ends, which stops the loop.
    while (std::optional<Outgoing> item = co_await receiver.receive()) {
        items.push_back(std::move(*item));
    }
    co_return items;
}

TEST(OutgoingQueue, GivesItemsInOrderThenEndsWhenEverySenderIsGone) {
    auto [sender, receiver] = make_outgoing_queue();
    std::optional<OutgoingSender> copy = sender;
    sender.put(message(OutgoingMessage::Kind::text, "first"));
    copy->put(OutgoingClose{4000, "bye"});
    sender.put(message(OutgoingMessage::Kind::binary, "third"));
    copy.reset();
    {
        // With copy already reset, this scope destroys the last sender and ends the queue, so
        // drain finishes after the three items.
        const OutgoingSender last = std::move(sender);
    }
    const std::vector<Outgoing> items = test::run_awaitable(drain(receiver));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(*std::get<OutgoingMessage>(items[0]).payload, "first");
    EXPECT_EQ(std::get<OutgoingMessage>(items[0]).kind, OutgoingMessage::Kind::text);
    EXPECT_EQ(std::get<OutgoingClose>(items[1]).code, 4000);
    EXPECT_EQ(std::get<OutgoingClose>(items[1]).reason, "bye");
    EXPECT_EQ(std::get<OutgoingMessage>(items[2]).kind, OutgoingMessage::Kind::binary);
}

TEST(OutgoingQueue, TellsWhetherAnItemIsQueued) {
    auto [sender, receiver] = make_outgoing_queue();
    EXPECT_FALSE(receiver.has_queued());
    sender.put(message(OutgoingMessage::Kind::text, "one"));
    sender.put(message(OutgoingMessage::Kind::text, "two"));
    EXPECT_TRUE(receiver.has_queued());
    test::run_awaitable(receiver.receive());
    EXPECT_TRUE(receiver.has_queued());
    test::run_awaitable(receiver.receive());
    EXPECT_FALSE(receiver.has_queued());
}

TEST(OutgoingQueue, AWaitingReceiverWakesForAnItemPutOnAnotherThread) {
    auto [sender, receiver] = make_outgoing_queue();
    // receive runs on the runtime executor and its result comes back through a future, so the test
    // thread can wait on it.
    std::future<std::optional<Outgoing>> next =
        boost::asio::co_spawn(platform::runtime_executor(), receiver.receive(), boost::asio::use_future);
    // The wait gives the receiver time to suspend. The timeout check then shows it is still
    // waiting with nothing queued.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(next.wait_for(0ms), std::future_status::timeout);
    std::thread([&sender] { sender.put(OutgoingClose{1000, ""}); }).join();
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    const std::optional<Outgoing> item = next.get();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(std::get<OutgoingClose>(*item).code, 1000);
}

TEST(OutgoingQueue, OverTheBoundItDropsEverythingAndEndsAtOnce) {
    auto [sender, receiver] = make_outgoing_queue(10);
    // The payload and reason bytes come to 5 plus 5, which reaches the bound of 10 without passing
    // it.
    sender.put(message(OutgoingMessage::Kind::text, "12345"));
    sender.put(OutgoingClose{4000, "12345"});
    EXPECT_TRUE(receiver.has_queued());
    EXPECT_FALSE(receiver.overflowed());
    // One more byte passes the bound, so the queue marks overflow and drops everything queued.
    sender.put(message(OutgoingMessage::Kind::binary, "!"));
    EXPECT_TRUE(receiver.overflowed());
    EXPECT_FALSE(receiver.has_queued());
    // A put after overflow adds nothing the receiver can get.
    sender.put(message(OutgoingMessage::Kind::binary, "later"));
    EXPECT_FALSE(test::run_awaitable(receiver.receive()).has_value()) << "ends though a sender remains";
}

TEST(OutgoingQueue, TakenItemsMakeRoomAgain) {
    auto [sender, receiver] = make_outgoing_queue(10);
    for (int i = 0; i < 5; ++i) {
        // Each message fills the bound exactly, and receiving it frees its bytes before the next
        // put, so no round overflows.
        sender.put(message(OutgoingMessage::Kind::text, "1234567890"));
        const std::optional<Outgoing> item = test::run_awaitable(receiver.receive());
        ASSERT_TRUE(item.has_value()) << i;
    }
}

TEST(SenderBacklog, CountsEveryCopyOfAMessageUntilItIsGone) {
    const auto backlog = std::make_shared<SenderBacklog>();
    auto [sender, receiver] = make_outgoing_queue();
    {
        OutgoingMessage first = message(OutgoingMessage::Kind::binary, "12345");
        // Each live copy of the message adds 5 bytes. first and copy make 10, and moving first
        // into the queue adds nothing.
        first.backlog = BacklogShare(backlog, 5);
        const OutgoingMessage copy = first;
        EXPECT_EQ(backlog->bytes(), 10u);
        sender.put(std::move(first));
        EXPECT_EQ(backlog->bytes(), 10u);
    }
    // Destroying copy took off its 5 bytes.
    EXPECT_EQ(backlog->bytes(), 5u) << "the queued copy still counts";
    test::run_awaitable(receiver.receive());
    // The received item is a temporary that is discarded right away, taking the last 5 bytes with
    // it.
    EXPECT_EQ(backlog->bytes(), 0u);
}

}  // namespace
}  // namespace tvl::lan
