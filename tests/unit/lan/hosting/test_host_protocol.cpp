/*
 * Tests the host protocol. route_host_message reads a binary frame from the host page and queues
 * text, binary or close items for the players it names. player_event and write_player_event_header
 * build what the host page receives, and update_beacon_info takes the beacon from the page's JSON.
 * The fixture rebuilds a room whose players and host page write into queues the test owns.
 */
#include "lan/hosting/host_protocol.hpp"
#include "lan/hosting/room.hpp"
#include "tests/support/drain_queue.hpp"
#include "tests/support/open_room.hpp"
#include "platform/async_runtime_asio.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tvl::lan {
namespace {

using nlohmann::json;

using test::open_room;

// A room with a host page and players 1 and 2, whose queues the test reads once the room lets go of them.
class HostProtocolTest : public testing::Test {
protected:
    // connect() replaces the room made by the member initializer.
    void SetUp() override { connect(); }

    // A fresh room with the host page and both players registered.
    void connect() {
        room_ = open_room();
        // Drops the receivers left by an earlier case, so each frame case starts with empty
        // queues.
        clients_.clear();
        auto state = room_->room_state.lock();
        for (std::uint32_t id : {1u, 2u}) {
            auto [sender, receiver] = make_send_queue();
            state->players.emplace(id, std::move(sender));
            clients_.emplace(id, std::move(receiver));
        }
        auto [sender, receiver] = make_send_queue();
        state->host = HostRegistration{1, std::move(sender)};
        host_.emplace(std::move(receiver));
    }

    // Everything queued so far, per player, after the room has released its sending ends.
    std::map<std::uint32_t, std::vector<QueuedItem>> taken() {
        {
            // Releases every sending end the room holds, then the lock, before drain_queue reads
            // the receivers.
            auto state = room_->room_state.lock();
            state->players.clear();
            state->host.reset();
        }
        std::map<std::uint32_t, std::vector<QueuedItem>> items;
        for (auto& [id, receiver] : clients_) {
            items[id] = test::drain_queue(receiver);
        }
        return items;
    }

    std::shared_ptr<Room> room_ = open_room();
    std::map<std::uint32_t, SendQueueReceiver> clients_;
    std::optional<SendQueueReceiver> host_;
};

// An item as short text: "text:<bytes>", "binary:<bytes>" or "close:<code>:<reason>".
std::string describe(const QueuedItem& item) {
    if (const auto* message = std::get_if<QueuedMessage>(&item)) {
        return (message->kind == QueuedMessage::Kind::text ? "text:" : "binary:") + std::string(message->bytes());
    }
    const auto& close = std::get<QueuedClose>(item);
    return "close:" + std::to_string(close.code) + ":" + close.reason;
}

// Builds raw bytes from ints, so 0xFF becomes the char with that bit pattern, then appends the
// tail.
std::string bytes(std::initializer_list<int> values, std::string_view tail = {}) {
    std::string result;
    for (const int value : values) {
        result.push_back(static_cast<char>(value));
    }
    return result.append(tail);
}

struct FrameCase {
    const char* what;
    std::string frame;
    std::vector<std::string> to_player_1;
    std::vector<std::string> to_player_2;
};

// A command frame is a kind byte, a four-byte big-endian player id, then the payload. Kind 2 sends
// text, kind 3 binary, and kind 4 a close whose payload starts with a two-byte big-endian code
// (0x0FA0 is 4000, 0x03E8 is 1000). Frames under five bytes, unknown ids and other kinds do
// nothing. Ill-formed UTF-8 in text or in a close reason becomes U+FFFD.
TEST_F(HostProtocolTest, HostCommandsReachTheirClients) {
    // A multicast frame is kind 5, a message kind (3 for binary, anything else for text), a count
    // byte, that many four-byte ids, then the payload. An id listed twice gets two copies. When
    // the ids run short, each whole id still receives an empty payload and a cut id is skipped.
    const FrameCase cases[] = {
        {"empty", "", {}, {}},
        {"four bytes", bytes({2, 0, 0, 0}), {}, {}},
        {"send_text of five bytes", bytes({2, 0, 0, 0, 1}), {"text:"}, {}},
        {"send_binary of five bytes", bytes({3, 0, 0, 0, 2}), {}, {"binary:"}},
        {"send_text", bytes({2, 0, 0, 0, 1}, "hello"), {"text:hello"}, {}},
        {"ill-formed text", bytes({2, 0, 0, 0, 1, 0xFF, 0x41}), {"text:\xEF\xBF\xBD" "A"}, {}},
        {"binary unchanged", bytes({3, 0, 0, 0, 1, 0xFF, 0x00}), {bytes({}, "binary:") + bytes({0xFF, 0x00})}, {}},
        {"unknown player", bytes({2, 0, 0, 0, 9}, "x"), {}, {}},
        {"id is big-endian", bytes({2, 1, 0, 0, 0}, "x"), {}, {}},
        {"close_player of six bytes", bytes({4, 0, 0, 0, 1, 0x0F}), {}, {}},
        {"close_player of seven bytes", bytes({4, 0, 0, 0, 1, 0x0F, 0xA0}), {"close:4000:"}, {}},
        {"close_player with reason", bytes({4, 0, 0, 0, 2, 0x03, 0xE8}, "bye\xFF"), {}, {"close:1000:bye\xEF\xBF\xBD"}},
        {"unknown kind", bytes({9, 0, 0, 0, 1}, "x"), {}, {}},
        {"kind 1 is no command", bytes({1, 0, 0, 0, 1}, "x"), {}, {}},
        {"multicast of none", bytes({5, 3, 0, 0, 0}, "payload"), {}, {}},
        {"multicast binary, one id twice",
         bytes({5, 3, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, "0123456789"),
         {"binary:0123456789", "binary:0123456789"},
         {"binary:0123456789"}},
        {"multicast kind 2 is text", bytes({5, 2, 1, 0, 0, 0, 2}, "hi"), {}, {"text:hi"}},
        {"multicast kind 0 is text", bytes({5, 0, 1, 0, 0, 0, 2}, "hi"), {}, {"text:hi"}},
        {"multicast cut inside the ids", bytes({5, 3, 3, 0, 0, 0, 1, 0, 0, 0, 2}), {"binary:"}, {"binary:"}},
        {"multicast cut inside an id", bytes({5, 3, 2, 0, 0, 0, 2, 0, 0}), {}, {"binary:"}},
        {"multicast of four bytes", bytes({5, 3, 1, 0}), {}, {}},
    };
    for (const FrameCase& frame_case : cases) {
        SCOPED_TRACE(frame_case.what);
        connect();
        route_host_message(*room_, std::make_shared<const std::string>(frame_case.frame));
        auto items = taken();
        std::vector<std::string> to_1, to_2;
        for (const QueuedItem& item : items[1]) to_1.push_back(describe(item));
        for (const QueuedItem& item : items[2]) to_2.push_back(describe(item));
        EXPECT_EQ(to_1, frame_case.to_player_1);
        EXPECT_EQ(to_2, frame_case.to_player_2);
    }
}

// The multicast payload reaches both players as the frame's own shared buffer, not as a new
// string.
TEST_F(HostProtocolTest, RelayedPayloadsShareTheHostPagesBuffer) {
    const auto frame = std::make_shared<const std::string>(bytes({5, 2, 2, 0, 0, 0, 1, 0, 0, 0, 2}, "shared"));
    route_host_message(*room_, frame);
    route_host_message(*room_, std::make_shared<const std::string>(bytes({2, 0, 0, 0, 1, 0xC0}, "x")));
    auto items = taken();
    ASSERT_EQ(items[1].size(), 2u);
    ASSERT_EQ(items[2].size(), 1u);
    // EXPECT_EQ on shared pointers compares addresses, so equality means the same buffer.
    EXPECT_EQ(std::get<QueuedMessage>(items[1][0]).payload, frame);
    EXPECT_EQ(std::get<QueuedMessage>(items[2][0]).payload, frame);
    // Only ill-formed text is copied, to replace what is wrong.
    EXPECT_EQ(std::get<QueuedMessage>(items[1][1]).bytes(), "\xEF\xBF\xBDx");
}

// An event is a kind byte (joined 1, text 2, left 4), the id in four big-endian bytes, then any
// text; 0x01020304 becomes the bytes 1, 2, 3, 4.
TEST_F(HostProtocolTest, PlayerEventsGoToTheHostPageOrNowhere) {
    EXPECT_EQ(player_event(PlayerEvent::player_joined, 0x01020304, "10.0.0.2"), bytes({1, 1, 2, 3, 4}, "10.0.0.2"));
    EXPECT_EQ(player_event(PlayerEvent::player_left, 7), bytes({4, 0, 0, 0, 7}));
    // write_player_event_header fills header space left in front of a payload already in the
    // buffer.
    std::string buffer(PLAYER_EVENT_HEADER_BYTES, '\0');
    buffer += "hey";
    write_player_event_header(buffer, PlayerEvent::player_text, 0xA0B0C0D0);
    EXPECT_EQ(buffer, bytes({2, 0xA0, 0xB0, 0xC0, 0xD0}, "hey"));

    room_->send_to_host(player_event(PlayerEvent::player_left, 1));
    // Dropping the room's senders, the host page's included, lets the host queue be drained.
    taken();
    std::vector<QueuedItem> to_host = test::drain_queue(*host_);
    ASSERT_EQ(to_host.size(), 1u);
    EXPECT_EQ(describe(to_host[0]), "binary:" + bytes({4, 0, 0, 0, 1}));
}

TEST_F(HostProtocolTest, PlayerEventsWithoutAHostPageAreDropped) {
    // A second sending end for the host queue outlives the registration, so an empty queue shows
    // that send_to_host dropped the event itself.
    std::optional<SendQueueSender> former_host = room_->room_state.lock()->host->queue;
    room_->room_state.lock()->host.reset();
    room_->send_to_host(player_event(PlayerEvent::player_left, 2));
    former_host.reset();
    taken();
    EXPECT_TRUE(test::drain_queue(*host_).empty());
}

// Only an object whose beacon member is an object sets beacon_info; a null or any other beacon
// value clears it. A missing member, a top level that is not an object, or text that does not
// parse entirely leaves it unchanged.
TEST_F(HostProtocolTest, BeaconInformationIsTakenFromTheMemberBeacon) {
    struct BeaconCase {
        std::string_view text;
        std::optional<json> before;
        std::optional<json> after;
    };
    const json game = {{"name", "Hall"}};
    const json other = {{"name", "Yard"}};
    const BeaconCase cases[] = {
        {R"({"beacon":{"name":"Hall"},"other":1})", std::nullopt, game},
        {R"({"beacon":{"name":"Hall"}})", other, game},
        {R"({"beacon":null})", game, std::nullopt},
        {R"({"beacon":3})", game, std::nullopt},
        {R"({"beacon":[1]})", game, std::nullopt},
        {R"({"beacon":"x"})", game, std::nullopt},
        {R"({"other":{}})", game, game},
        {R"([{"beacon":{}}])", game, game},
        {"not json", game, game},
        {R"({"beacon":{}} trailing)", game, game},
        {std::string_view("{\"beacon\":{}}\0trailing", 22), game, game},
    };
    // The 22-byte view keeps the NUL and what follows it, so bytes after a NUL count as trailing
    // text.
    for (const BeaconCase& beacon_case : cases) {
        SCOPED_TRACE(std::string(beacon_case.text));
        room_->room_state.lock()->beacon_info = beacon_case.before;
        update_beacon_info(*room_, beacon_case.text);
        EXPECT_EQ(room_->room_state.lock()->beacon_info, beacon_case.after);
    }
}

}  // namespace
}  // namespace tvl::lan
