/*
 * Tests how a Room hands out places. reserve_host and reserve_player return a RoomReservation that
 * holds host_claimed or one pending count until it is dropped or spent by register_host or join.
 * Once a host page is registered, players join with their own queues. send_to_player,
 * send_to_host, unregister_host, leave and close act on what is registered.
 */
#include "lan/hosting/room.hpp"
#include "tests/support/drain_queue.hpp"
#include "tests/support/open_room.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace tvl::lan {
namespace {

using test::open_room;

// Each helper reads one field under the room's lock and releases the lock at once.
std::uint64_t pending(Room& room) { return room.room_state.lock()->pending; }
bool host_claimed(Room& room) { return room.room_state.lock()->host_claimed; }

// A room whose host page is registered; the test keeps the host page's queue.
struct HostedRoom {
    std::shared_ptr<Room> room;
    SendQueueReceiver host_queue;
    std::uint64_t host_id;
};

HostedRoom hosted_room() {
    std::shared_ptr<Room> room = open_room();
    auto [sender, receiver] = make_send_queue();
    // value() throws if registration fails, which ends the test.
    const std::uint64_t host_id = room->register_host(room->reserve_host(), std::move(sender)).value();
    return HostedRoom{std::move(room), std::move(receiver), host_id};
}

// What a queue received, once the room let go of its sending end.
std::vector<QueuedItem> received(SendQueueReceiver& queue) { return test::drain_queue(queue); }

// Moving leaves the source at none without touching pending. The count runs 2, then 2 after the
// move, 1 after the assignment, and 0 once the block ends.
TEST(Room, PlaceNeverTakenIsGivenBackOnceWhateverItsMoves) {
    HostedRoom hosted = hosted_room();
    Room& room = *hosted.room;
    {
        RoomReservation first = room.reserve_player();
        RoomReservation second = room.reserve_player();
        ASSERT_EQ(first.role(), HubRole::player);
        EXPECT_EQ(pending(room), 2u);

        RoomReservation moved(std::move(first));
        EXPECT_EQ(first.role(), HubRole::none);
        EXPECT_EQ(moved.role(), HubRole::player);
        EXPECT_EQ(pending(room), 2u);

        // Assigning over a held place gives that place back.
        moved = std::move(second);
        EXPECT_EQ(pending(room), 1u);
        EXPECT_EQ(second.role(), HubRole::none);
    }
    EXPECT_EQ(pending(room), 0u);
}

TEST(Room, HostSlotIsHeldUntilItsReservationGoesOrRegisters) {
    const std::shared_ptr<Room> room = open_room();
    {
        const RoomReservation slot = room->reserve_host();
        EXPECT_EQ(slot.role(), HubRole::host);
        EXPECT_TRUE(host_claimed(*room));
        // Only one host reservation is held at a time, so a second request gets none.
        EXPECT_EQ(room->reserve_host().role(), HubRole::none);
    }
    EXPECT_FALSE(host_claimed(*room));

    auto [sender, receiver] = make_send_queue();
    RoomReservation slot = room->reserve_host();
    const std::optional<std::uint64_t> host_id = room->register_host(std::move(slot), std::move(sender));
    ASSERT_TRUE(host_id.has_value());
    // Registering spends the claim, so host_claimed goes back to false.
    EXPECT_FALSE(host_claimed(*room));
    // A registered host page keeps the slot taken.
    EXPECT_EQ(room->reserve_host().role(), HubRole::none);
}

TEST(Room, JoinTakesThePlaceAndLeaveIsReportedOnce) {
    HostedRoom hosted = hosted_room();
    Room& room = *hosted.room;
    auto [sender, receiver] = make_send_queue();
    RoomReservation place = room.reserve_player();
    // join spends the reservation, moving the count from pending to players, and the first player
    // gets id 1.
    const std::optional<std::uint32_t> id = room.join(std::move(place), std::move(sender));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, 1u);
    EXPECT_EQ(pending(room), 0u);
    EXPECT_EQ(room.room_state.lock()->players.size(), 1u);

    room.send_to_player(*id, QueuedClose{4000, "bye"});
    // An item for an id with no player is dropped, so the queue receives only the 4000 close.
    room.send_to_player(*id + 1, QueuedClose{4001, "nobody"});
    EXPECT_TRUE(room.leave(*id));
    // A second leave of the same id reports false.
    EXPECT_FALSE(room.leave(*id));
    const std::vector<QueuedItem> items = received(receiver);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<QueuedClose>(items[0]).code, 4000);
}

TEST(Room, PlayerFindsNoRoomWithoutHostButItsPlaceIsGivenBack) {
    HostedRoom hosted = hosted_room();
    Room& room = *hosted.room;
    RoomReservation place = room.reserve_player();
    ASSERT_EQ(place.role(), HubRole::player);
    // The host page is gone between reservation and join, so join fails but still gives the
    // pending place back.
    room.unregister_host(hosted.host_id);

    auto [sender, receiver] = make_send_queue();
    EXPECT_FALSE(room.join(std::move(place), std::move(sender)).has_value());
    EXPECT_EQ(pending(room), 0u);
    EXPECT_TRUE(room.room_state.lock()->players.empty());
}

TEST(Room, OnlyTheCurrentHostPageLeavingTellsThePlayers) {
    HostedRoom hosted = hosted_room();
    Room& room = *hosted.room;
    auto [sender, receiver] = make_send_queue();
    const std::uint32_t id = room.join(room.reserve_player(), std::move(sender)).value();
    room.room_state.lock()->beacon_info = nlohmann::json::object();

    // An id other than the current host page's changes nothing.
    room.unregister_host(hosted.host_id + 1);
    EXPECT_TRUE(room.room_state.lock()->host.has_value());
    EXPECT_TRUE(room.room_state.lock()->beacon_info.has_value());

    room.unregister_host(hosted.host_id);
    EXPECT_FALSE(room.room_state.lock()->host.has_value());
    EXPECT_FALSE(room.room_state.lock()->beacon_info.has_value());
    // The player stays registered until it leaves, but its queue already holds a 1001 close with
    // the reason host left.
    EXPECT_TRUE(room.leave(id));
    const std::vector<QueuedItem> items = received(receiver);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<QueuedClose>(items[0]).code, 1001);
    EXPECT_EQ(std::get<QueuedClose>(items[0]).reason, "host left");
}

TEST(Room, SendToHostQueuesABinaryMessageOnlyWhileAHostPageIsRegistered) {
    HostedRoom hosted = hosted_room();
    Room& room = *hosted.room;
    room.send_to_host("first");
    room.unregister_host(hosted.host_id);
    // Items are queued only while a host page is registered, so after unregister_host this one is
    // dropped.
    room.send_to_host("dropped");
    const std::vector<QueuedItem> items = received(hosted.host_queue);
    ASSERT_EQ(items.size(), 1u);
    const auto& message = std::get<QueuedMessage>(items[0]);
    EXPECT_EQ(message.kind, MessageKind::binary);
    EXPECT_EQ(message.bytes(), "first");
}

TEST(Room, ClosedRoomReservesNothingAndRegistersNoHeldPlace) {
    const std::shared_ptr<Room> room = open_room();
    RoomReservation slot = room->reserve_host();
    // After close(), a reservation taken before it is refused by register_host, and host_claimed
    // ends up false.
    room->close();
    EXPECT_FALSE(room->room_state.lock()->open);
    EXPECT_EQ(room->reserve_host().role(), HubRole::none);
    EXPECT_EQ(room->reserve_player().role(), HubRole::none);

    auto [sender, receiver] = make_send_queue();
    EXPECT_FALSE(room->register_host(std::move(slot), std::move(sender)).has_value());
    EXPECT_FALSE(host_claimed(*room));
}

}  // namespace
}  // namespace tvl::lan
