/*
 * Tests check_hub_request, which answers a WebSocket upgrade either with the prepared 101 response
 * and a reservation in the room, or with a bare refusal. It also tests decode_query_component,
 * which decodes query keys and values. /hub with the room's token from a loopback peer reserves
 * the host place; /net reserves a player place once a host page is connected.
 */
#include "lan/discovery/peer_ip_text.hpp"
#include "lan/hosting/hub_handshake.hpp"
#include "lan/hosting/room.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/beast/http/field.hpp>

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// The token is matched exactly, case included, so its upper-case hex form is refused.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

struct RoomSetup {
    bool open = true;
    bool host = false;
    bool claimed = false;
    std::uint64_t pending = 0;
    std::uint32_t players = 0;
};

// Writes the counts straight into RoomState, so a room can start with any host_claimed, pending or
// player numbers without making reservations.
std::shared_ptr<Room> make_room(const RoomSetup& setup) {
    RoomState state = new_room();
    state.open = setup.open;
    state.host_claimed = setup.claimed;
    state.pending = setup.pending;
    if (setup.host) {
        // Only the sending end is kept; the receiver is dropped at once.
        state.host = HostRegistration{1, make_send_queue().first};
    }
    for (std::uint32_t id = 1; id <= setup.players; ++id) {
        state.players.emplace(id, make_send_queue().first);
    }
    return std::make_shared<Room>(TOKEN, boost::asio::ip::udp::socket(platform::runtime_executor()),
                                  std::move(state), 41730);
}

// This is the response check_hub_request is given; on 101 its upgrade and accept headers must come
// back unchanged.
websocket::response_type prepared_response() {
    websocket::response_type response(http::status::switching_protocols, 11);
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::sec_websocket_accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    return response;
}

struct Decision {
    const char* what;
    std::string target;
    std::string peer;
    RoomSetup room;
    unsigned status;
    HubRole role;
};

// A missing, wrong or cut token, or a non-loopback peer, gives 403, and the token is checked
// before whether the room is open. The first token key decides. A claimed or connected host, or a
// closed room with the right token, gives 409. A player finding no host page, a closed room, or
// pending plus players at 16 gets 503. Any other path gives 404, matched case-sensitively and
// without a trailing slash. Any 127.x.x.x peer counts as loopback.
TEST(HubHandshake, DecisionsByPathTokenPeerAndRoom) {
    const RoomSetup hosted{.host = true};
    const Decision cases[] = {
        {"host page", "/hub?token=" + TOKEN, "127.0.0.1", {}, 101, HubRole::host},
        {"host in its handshake", "/hub?token=" + TOKEN, "127.0.0.1", {.claimed = true}, 409, HubRole::none},
        {"host connected", "/hub?token=" + TOKEN, "127.0.0.1", hosted, 409, HubRole::none},
        {"not loopback", "/hub?token=" + TOKEN, "192.168.1.20", {}, 403, HubRole::none},
        {"other loopback", "/hub?token=" + TOKEN, "127.5.6.7", {}, 101, HubRole::host},
        {"mapped loopback", "/hub?token=" + TOKEN, peer_ip_text(boost::asio::ip::make_address("::ffff:127.0.0.1")),
         {}, 101, HubRole::host},
        {"no query", "/hub", "127.0.0.1", {}, 403, HubRole::none},
        {"empty query", "/hub?", "127.0.0.1", {}, 403, HubRole::none},
        {"key without value", "/hub?token", "127.0.0.1", {}, 403, HubRole::none},
        {"upper-case token", "/hub?token=0123456789ABCDEF0123456789ABCDEF", "127.0.0.1", {}, 403, HubRole::none},
        {"token cut short", "/hub?token=" + TOKEN.substr(1), "127.0.0.1", {}, 403, HubRole::none},
        {"other keys first", "/hub?x=1&token=" + TOKEN, "127.0.0.1", {}, 101, HubRole::host},
        {"first token decides", "/hub?token=u&token=" + TOKEN, "127.0.0.1", {}, 403, HubRole::none},
        {"key decoded", "/hub?tok%65n=" + TOKEN, "127.0.0.1", {}, 101, HubRole::host},
        {"value decoded", "/hub?token=%30" + TOKEN.substr(1), "127.0.0.1", {}, 101, HubRole::host},
        {"closed with token", "/hub?token=" + TOKEN, "127.0.0.1", {.open = false}, 409, HubRole::none},
        {"closed wrong token", "/hub?token=x", "127.0.0.1", {.open = false}, 403, HubRole::none},
        {"player before the host", "/net", "10.0.0.2", {}, 503, HubRole::none},
        {"player in a closed room", "/net", "10.0.0.2", {.open = false, .host = true}, 503, HubRole::none},
        {"player", "/net", "10.0.0.2", hosted, 101, HubRole::player},
        {"player with a query", "/net?anything=1", "10.0.0.2", hosted, 101, HubRole::player},
        {"fifteen taken", "/net", "10.0.0.2", {.host = true, .pending = 5, .players = 10}, 101, HubRole::player},
        {"sixteen taken", "/net", "10.0.0.2", {.host = true, .pending = 6, .players = 10}, 503, HubRole::none},
        {"sixteen pending", "/net", "10.0.0.2", {.host = true, .pending = 16}, 503, HubRole::none},
        {"trailing slash", "/net/", "10.0.0.2", hosted, 404, HubRole::none},
        {"upper case", "/NET", "10.0.0.2", hosted, 404, HubRole::none},
        {"hub with slash", "/hub/?token=" + TOKEN, "127.0.0.1", {}, 404, HubRole::none},
        {"root", "/", "127.0.0.1", hosted, 404, HubRole::none},
    };
    for (const Decision& decision : cases) {
        SCOPED_TRACE(decision.what);
        const auto room = make_room(decision.room);
        websocket::request_type request(http::verb::get, decision.target, 11);
        // Stays at role none on a refusal; on acceptance it holds the host or player place.
        RoomReservation place;
        const websocket::response_type response =
            check_hub_request(request, prepared_response(), *room, decision.peer, place);

        EXPECT_EQ(response.result_int(), decision.status);
        EXPECT_EQ(place.role(), decision.role);
        const auto state = room->room_state.lock();
        // A reservation shows in the state: host_claimed is set only for a host, pending rises by
        // one only for a player, and the player count never changes.
        EXPECT_EQ(state->host_claimed, decision.room.claimed || decision.role == HubRole::host);
        EXPECT_EQ(state->pending, decision.room.pending + (decision.role == HubRole::player ? 1 : 0));
        EXPECT_EQ(state->players.size(), decision.room.players);
        if (decision.status == 101) {
            EXPECT_EQ(response[http::field::sec_websocket_accept], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
            EXPECT_EQ(response[http::field::upgrade], "websocket");
        } else {
            // A refusal carries exactly two fields, Connection: close and Content-Length: 0, and
            // an empty body.
            EXPECT_EQ(response[http::field::connection], "close");
            EXPECT_EQ(response[http::field::content_length], "0");
            EXPECT_EQ(std::distance(response.begin(), response.end()), 2);
            EXPECT_TRUE(response.body().empty());
        }
    }
}

// A plus becomes a space before percent escapes are read, so %2B stays a plus and %+41 keeps its
// percent sign. A bad escape is left as written, hex may be in either case, and ill-formed UTF-8
// after decoding becomes U+FFFD.
TEST(HubHandshake, QueryComponentsDecodePlusThenPercentThenUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"a+b%20c", "a b c"},   {"%2B", "+"},           {"%zz", "%zz"},           {"abc%4", "abc%4"},
        {"%", "%"},             {"%FF", "\xEF\xBF\xBD"}, {"%e2%82%ac", "\xE2\x82\xAC"}, {"%41%4a%4A", "AJJ"},
        {"", ""},               {"%+41", "% 41"},       {"\xC3(", "\xEF\xBF\xBD("},
    };
    for (const auto& [component, decoded] : cases) {
        EXPECT_EQ(decode_query_component(component), decoded) << component;
    }
}

}  // namespace
}  // namespace tvl::lan
