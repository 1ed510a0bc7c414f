/*
 * Tests the LAN beacon. beacon_text turns a page's object into compact JSON with sorted keys and
 * the port, tvl and v members overwritten, and refuses any text it cannot write whole within 1200
 * bytes. current_beacon_text gives that text for a Room only while the room is open and has
 * beacon_info. next_beacon_tick plans the next send.
 */
#include "lan/hosting/beacon.hpp"
#include "platform/async_runtime_asio.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(BeaconText, CompactSortedWithFixedMembersReplaced) {
    struct Case {
        const char* page_object;
        const char* beacon;
    };
    // Keys sort by their bytes, so Name comes before b and the two-byte é after zone, in nested
    // objects too, while arrays keep their order; only the quote, the backslash and controls below
    // 0x20 are escaped.
    const Case cases[] = {
        {R"({})", R"({"port":41730,"tvl":"lan","v":1})"},
        {R"({"port": 1, "tvl": "other", "v": 2})", R"({"port":41730,"tvl":"lan","v":1})"},
        {R"({"players": 3, "name": "Hall"})", R"({"name":"Hall","players":3,"port":41730,"tvl":"lan","v":1})"},
        {R"({"zone": 1, "\u00e9": 2, "Name": "x", "b": {"z": 1, "A": [ {"y": 0, "B": null} ], "a": true}})",
         "{\"Name\":\"x\",\"b\":{\"A\":[{\"B\":null,\"y\":0}],\"a\":true,\"z\":1},\"port\":41730,\"tvl\":\"lan\","
         "\"v\":1,\"zone\":1,\"\xC3\xA9\":2}"},
        {R"({"address": "10.9.9.9", "ratio": 0.5, "big": 12345678901234, "neg": -7})",
         R"({"address":"10.9.9.9","big":12345678901234,"neg":-7,"port":41730,"ratio":0.5,"tvl":"lan","v":1})"},
        {R"({"s": "\"\\\b\t\n\f\r\u0001\u001f/\u007f \u00e9\u20ac"})",
         "{\"port\":41730,\"s\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7F \xC3\xA9\xE2\x82\xAC\",\"tvl\":\"lan\","
         "\"v\":1}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beacon_text(json::parse(c.page_object), 41730), c.beacon) << c.page_object;
    }
    // The fixed members alone, {"port":41730,"tvl":"lan","v":1}, make 32 bytes.
    EXPECT_EQ(beacon_text(json::object(), 41730)->size(), 32u);
}

TEST(BeaconText, AtMost1200BytesAndNeverCut) {
    // {"p":"…","port":41730,"tvl":"lan","v":1} is 39 bytes plus the padding.
    const json fits = {{"p", std::string(1161, 'x')}};
    ASSERT_EQ(beacon_text(fits, 41730)->size(), 1200u);
    // With 1162 padding bytes the text is 1201 bytes long, so it is refused whole rather than cut
    // to the limit.
    const json too_long = {{"p", std::string(1162, 'x')}};
    EXPECT_EQ(beacon_text(too_long, 41730), std::nullopt);
    // Text the writer cannot write (invalid UTF-8) sends nothing either.
    EXPECT_EQ(beacon_text(json{{"p", "\xFF"}}, 41730), std::nullopt);
}

TEST(BeaconText, TheRoomAnnouncesOnlyWhileOpenWithGameInformationAndKeepsItsObject) {
    RoomState state = new_room();
    Room room(std::string(32, '0'), boost::asio::ip::udp::socket(platform::runtime_executor()), std::move(state),
              41731);
    room.room_state.lock()->open = true;
    // An open room without beacon_info announces nothing.
    EXPECT_EQ(current_beacon_text(room), std::nullopt);

    room.room_state.lock()->beacon_info = json{{"name", "Hall"}};
    EXPECT_EQ(current_beacon_text(room), R"({"name":"Hall","port":41731,"tvl":"lan","v":1})");
    // The port and the fixed members go only into the text, never into the stored object.
    EXPECT_EQ(*room.room_state.lock()->beacon_info, (json{{"name", "Hall"}}));

    room.room_state.lock()->open = false;
    EXPECT_EQ(current_beacon_text(room), std::nullopt);
}

TEST(BeaconLoop, LateTicksMoveTheScheduleInsteadOfBeingMadeUp) {
    const steady_clock::time_point due = steady_clock::time_point(100s);
    struct Case {
        steady_clock::duration late_by;
        steady_clock::time_point next;
    };
    // A tick up to 5 ms late keeps the one-second schedule. Any later tick starts a new schedule
    // one second after itself, so a tick 3 s late gives due + 4 s and no missed ticks are sent.
    const Case cases[] = {
        {0ns, due + 1s},
        {5ms, due + 1s},
        {5ms + 1ns, due + 5ms + 1ns + 1s},
        {3s, due + 4s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_beacon_tick(due, due + c.late_by), c.next) << c.late_by.count();
    }
}

}  // namespace
}  // namespace tvl::lan
