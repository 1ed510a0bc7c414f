// The hub over real sockets, with Node's `ws` as the host page and the remote players. The hosting copy
// runs in lan_peer inside a network namespace that each test makes, so its beacons stay inside it; the
// WebSocket peers run in hub_client.js, in the same namespace (loopback) or in a second one.

#include "lan/hosting/handshake_slots.hpp"
#include "tests/integration/support/namespace_test.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

namespace tvl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto FILE_WAIT_LIMIT = 20s;

class HubNamespaces : public NamespaceTest {
protected:
    HubNamespaces() : NamespaceTest("hub") {}

    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        setenv("NODE_PATH", "/usr/share/nodejs", 1);
        host_ns_ = lab_.add_namespace("host");
    }

    // Starts hosting in the host namespace, with the given ports held by another listener, and waits for
    // the answer of lan_host_start.
    // The hosting copy runs under `limits` (a command line prefix such as prlimit's) when given.
    json start_hub(const std::vector<std::string>& held_ports = {}, const std::string& role = "hub",
                   std::vector<std::string> limits = {}) {
        std::vector<std::string> args = std::move(limits);
        args.insert(args.end(), {TVL_LAN_PEER, role, scratch_ / "started", stop_file(), "60"});
        args.insert(args.end(), held_ports.begin(), held_ports.end());
        hub_.emplace(NetworkLab::exec_in(host_ns_, args));
        wait_for_file(scratch_ / "started");
        std::ifstream in(scratch_ / "started");
        return json::parse(in);
    }

    // Stops hosting and gives everything the hosting copy reported.
    json stop_hub() {
        std::ofstream(stop_file()).put('\n');
        return json_output(hub_->wait());
    }

    static json run_client(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"node", TVL_HUB_CLIENT});
        return json_output(run_child(NetworkLab::exec_in(ns, args)));
    }

    // A scenario of the misbehaving raw peers against the started hub, on loopback in its namespace.
    json run_raw_peers(const std::string& scenario, const json& started, const std::string& extra = "") {
        std::vector<std::string> args = {"node", TVL_HUB_RAW_PEERS, scenario, "127.0.0.1", port_of(started),
                                         token_of(started)};
        if (!extra.empty()) {
            args.push_back(extra);
        }
        return json_output(run_child(NetworkLab::exec_in(host_ns_, args)));
    }

    // Starts hosting, runs one raw-peer scenario against it (given the hosting process's id when asked)
    // and stops hosting; what the scenario saw.
    json raw_scenario(const std::string& scenario, bool pass_pid = false) {
        const json started = start_hub();
        if (!started["ok"]) {
            ADD_FAILURE() << started;
            return json::object();
        }
        json seen = run_raw_peers(scenario, started, pass_pid ? std::to_string(started["pid"].get<int>()) : "");
        stop_hub();
        return seen;
    }

    static std::string port_of(const json& started) { return std::to_string(started["value"]["port"].get<int>()); }
    static std::string token_of(const json& started) { return started["value"]["token"]; }

    static void wait_for_file(const fs::path& path) {
        const auto deadline = std::chrono::steady_clock::now() + FILE_WAIT_LIMIT;
        while (!fs::exists(path)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << path;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::string stop_file() const { return scratch_ / "stop"; }

    std::string host_ns_;
    std::optional<ChildProcess> hub_;
};

TEST_F(HubNamespaces, RelaysBetweenTheHostPageAndPlayersOnLoopback) {
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const json seen = run_client(host_ns_, {"relay", "127.0.0.1", port_of(started), token_of(started)});
    const json hub = stop_hub();

    EXPECT_EQ(seen["second_host"], 409);
    EXPECT_EQ(seen["wrong_token"], 403);
    EXPECT_EQ(seen["ids"], json::array({1, 2}));
    EXPECT_EQ(seen["address"], "127.0.0.1");
    EXPECT_EQ(seen["client_text"], "hi");
    EXPECT_EQ(seen["client_binary"], "010203");
    EXPECT_EQ(seen["to_a"], json::parse(R"([{"binary":false,"hex":"796f"},{"binary":false,"hex":"efbfbd41"},
                                            {"binary":true,"hex":"78797a"}])"));
    EXPECT_EQ(seen["to_b"], json::parse(R"([{"binary":true,"hex":"ff00"},{"binary":true,"hex":"78797a"}])"));
    EXPECT_EQ(seen["b_closed"], (json{{"code", 4000}, {"reason", "bye"}}));
    EXPECT_EQ(seen["b_left"], 0);
    EXPECT_EQ(seen["a_closed"], (json{{"code", 4000}, {"reason", ""}})) << "the player's own close is echoed";
    EXPECT_EQ(seen["a_left"], 0);

    json first = started;
    first.erase("keys");
    first.erase("pid");
    EXPECT_EQ(hub["again"], first) << "a second start answers the same room";
    EXPECT_EQ(started["keys"], json::array({"port", "token", "addresses"}));
    EXPECT_EQ(log_text().find("lan: hosting on port 41730\n") != std::string::npos, true) << log_text();
}

TEST_F(HubNamespaces, SixteenPlayersAtMostAndMessagesUpTo65536Bytes) {
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const json seen = run_client(host_ns_, {"limits", "127.0.0.1", port_of(started), token_of(started)});
    stop_hub();

    EXPECT_EQ(seen["joined"], 16);
    EXPECT_EQ(seen["seventeenth"], 503);
    EXPECT_EQ(seen["largest_event_bytes"], 65'541);
    EXPECT_EQ(seen["oversized"], (json{{"code", 1009}, {"reason", "Max payload size exceeded"}}));
    EXPECT_EQ(seen["oversized_left"], seen["oversized_id"]);
    EXPECT_EQ(seen["garbled_left"], seen["garbled_id"]);
}

TEST_F(HubNamespaces, SilentPlayersAndStalledHandshakesAreDropped) {
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const json seen = run_client(host_ns_, {"silence", "127.0.0.1", port_of(started), token_of(started)});
    stop_hub();

    EXPECT_TRUE(seen["same_id"]) << seen;
    // Measured from when the host page saw the join, which the hub's silence clock precedes a little.
    EXPECT_GT(seen["silent_dropped_after_ms"], 14'900) << seen;
    EXPECT_LT(seen["silent_dropped_after_ms"], 20'500) << seen;
    EXPECT_GE(seen["stalled_closed_after_ms"], 9'900) << seen;
    EXPECT_LT(seen["stalled_closed_after_ms"], 11'000) << seen;
    EXPECT_TRUE(seen["host_still_open"]) << "the host page has no silence limit";
    EXPECT_TRUE(seen["answering_player_still_open"]) << "answered pings count as signs of life";
}

TEST_F(HubNamespaces, StoppingClosesEveryoneAndTheListener) {
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const std::string ready = scratch_ / "ready";
    ChildProcess client(NetworkLab::exec_in(
        host_ns_, {"node", TVL_HUB_CLIENT, "stop", "127.0.0.1", port_of(started), token_of(started), ready}));
    wait_for_file(ready);
    const json hub = stop_hub();
    const ChildResult closed = client.wait();
    ASSERT_EQ(closed.exit_code, 0) << closed.output;
    const json seen = json::parse(closed.output);

    const json host_left = {{"code", 1001}, {"reason", "host left"}};
    EXPECT_EQ(seen["host"], host_left);
    EXPECT_EQ(seen["player"], host_left);
    EXPECT_EQ(hub["stop"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(hub["listening_after_stop"]);
    EXPECT_EQ(hub["stop_again"], (json{{"ok", true}, {"value", nullptr}}));
    const std::string log = log_text();
    EXPECT_NE(log.find("lan: stopped hosting\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("lan: stopped hosting\n"), log.rfind("lan: stopped hosting\n")) << "stopping twice logs once";
}

TEST_F(HubNamespaces, APlayerFromAnotherNetworkJoinsWithItsAddress) {
    const std::string player_ns = lab_.add_namespace("player");
    lab_.link(host_ns_, "h0", "10.77.5.1/24", player_ns, "p0", "10.77.5.2/24");
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const std::string ready = scratch_ / "ready";
    ChildProcess host_page(NetworkLab::exec_in(
        host_ns_, {"node", TVL_HUB_CLIENT, "host-page", "127.0.0.1", port_of(started), token_of(started), ready}));
    wait_for_file(ready);
    const json player = run_client(player_ns, {"player", "10.77.5.1", port_of(started)});
    const ChildResult page = host_page.wait();
    stop_hub();

    ASSERT_EQ(page.exit_code, 0) << page.output;
    EXPECT_EQ(json::parse(page.output), (json{{"address", "10.77.5.2"}, {"text", "hello"}}));
    EXPECT_EQ(player, (json{{"answer", "welcome"}, {"binary", false}}));
    EXPECT_EQ(started["value"]["addresses"], json::array({"10.77.5.1"}));
}

TEST_F(HubNamespaces, BeaconsFollowTheHostPagesGameInformationAndEndWithHosting) {
    // The room's network, on which the host page's own machine hears the beacons too.
    lab_.link(host_ns_, "h0", "10.77.8.1/24", lab_.add_namespace("other"), "o0", "10.77.8.2/24");
    const json started = start_hub();
    ASSERT_TRUE(started["ok"]) << started;
    const std::string ready = scratch_ / "ready";
    ChildProcess page(NetworkLab::exec_in(
        host_ns_, {"node", TVL_HUB_CLIENT, "beacons", "127.0.0.1", port_of(started), token_of(started), ready}));
    wait_for_file(ready);
    stop_hub();
    const ChildResult result = page.wait();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const json seen = json::parse(result.output);

    EXPECT_EQ(seen["before_game_information"], 0) << seen;
    // The room's next tick would come up to a second later; the steps after the first are sent 100 ms
    // after a tick, so the next one is 900 ms away.
    EXPECT_LT(seen["first_after_ms"], 500) << seen;
    EXPECT_EQ(seen["while_withdrawn"], 0) << seen;
    EXPECT_LT(seen["first_again_after_ms"], 500) << seen;
    EXPECT_GT(seen["replacement_after_ms"], 600) << seen;
    EXPECT_EQ(seen["host_page_closed"], (json{{"code", 1001}, {"reason", "host left"}}));
    EXPECT_EQ(seen["after_stop"], 0) << seen;
}

TEST_F(HubNamespaces, TwoStartsAtOnceGetOneRoom) {
    const json seen = json_output(run_child(NetworkLab::exec_in(host_ns_, {TVL_LAN_PEER, "start-twice"})));

    ASSERT_TRUE(seen["first"]["ok"]) << seen;
    EXPECT_EQ(seen["second"], seen["first"]);
    EXPECT_EQ(seen["first"]["value"]["port"], 41730) << seen;
    EXPECT_EQ(seen["stop"], (json{{"ok", true}, {"value", nullptr}}));
    const std::string log = log_text();
    ASSERT_NE(log.find("lan: hosting on port 41730\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("lan: hosting on port"), log.rfind("lan: hosting on port")) << "one room was started: " << log;
}

TEST_F(HubNamespaces, ThePortSearchPassesOverPortsInUse) {
    const json started = start_hub({"41730"});
    ASSERT_TRUE(started["ok"]) << started;
    EXPECT_EQ(started["value"]["port"], 41731);
    stop_hub();
}

TEST_F(HubNamespaces, WithEveryPortInUseHostingFailsWithTheLastError) {
    const json started = start_hub({"41730", "41731", "41732", "41733", "41734", "41735", "41736", "41737", "41738",
                                    "41739"});
    const std::string cause = "Address already in use (os error 98)";
    EXPECT_EQ(started["ok"], false);
    EXPECT_EQ(started["error"], "The LAN game could not start: " + cause);
    EXPECT_NE(log_text().find("lan: can't host: " + cause + "\n"), std::string::npos) << log_text();
    const ChildResult result = hub_->wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST_F(HubNamespaces, AfterAStopWithPlayersConnectedTheNextRoomGetsTheFirstPortAndANewToken) {
    const json started = start_hub({}, "hub-restart");
    ASSERT_TRUE(started["ok"]) << started;
    const std::string ready = scratch_ / "ready";
    ChildProcess client(NetworkLab::exec_in(host_ns_, {"node", TVL_HUB_RAW_PEERS, "stop-with-raw-player", "127.0.0.1",
                                                       port_of(started), token_of(started), ready}));
    wait_for_file(ready);
    const json hub = stop_hub();
    const ChildResult closed = client.wait();
    ASSERT_EQ(closed.exit_code, 0) << closed.output;
    EXPECT_EQ(json::parse(closed.output), (json{{"close", 1001}, {"tcp_closed", true}}));

    // The player keeps its side open, so the first room's connection is still on the port (closing, or in
    // TIME_WAIT once the hub closed it first) when the next room binds.
    EXPECT_EQ(started["value"]["port"], 41730);
    ASSERT_TRUE(hub["restart"]["ok"]) << hub;
    EXPECT_EQ(hub["restart"]["value"]["port"], 41730) << hub;
    EXPECT_NE(hub["restart"]["value"]["token"], started["value"]["token"]);
    EXPECT_EQ(hub["restart_stop"], (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(HubNamespaces, AnswersCarryOnlyTheirOwnFieldsOnTheWire) {
    const json seen = raw_scenario("answers");

    const json refusal_fields = json::array({"connection", "content-length"});
    EXPECT_EQ(seen["no_host"], (json{{"status", "HTTP/1.1 503 Service Unavailable"}, {"fields", refusal_fields}}));
    EXPECT_EQ(seen["wrong_token"], (json{{"status", "HTTP/1.1 403 Forbidden"}, {"fields", refusal_fields}}));
    EXPECT_EQ(seen["other_path"], (json{{"status", "HTTP/1.1 404 Not Found"}, {"fields", refusal_fields}}));
    EXPECT_EQ(seen["second_host"], (json{{"status", "HTTP/1.1 409 Conflict"}, {"fields", refusal_fields}}));
    EXPECT_EQ(seen["host"], (json{{"status", "HTTP/1.1 101 Switching Protocols"},
                                  {"fields", {"connection", "sec-websocket-accept", "upgrade"}}}));
}

// Limits on loopback with a busy machine in mind: the hub's own limits are 1 s and 5 s.
constexpr int PROMPT_MS = 2'000;

TEST_F(HubNamespaces, AfterItsCloseFrameTheHubEndsWithinItsLimitWhateverThePlayerDoes) {
    const json seen = raw_scenario("close-limits");

    EXPECT_EQ(seen["answering"]["close"], 4000);
    EXPECT_LT(seen["answering"]["left_after_ms"], PROMPT_MS) << seen;
    EXPECT_LT(seen["answering"]["tcp_closed_after_ms"], PROMPT_MS) << seen;
    EXPECT_EQ(seen["silent"]["close"], 4001);
    EXPECT_GE(seen["silent"]["left_after_ms"], 4'900) << seen;
    EXPECT_LT(seen["silent"]["left_after_ms"], 5'000 + PROMPT_MS) << seen;
    EXPECT_LT(seen["silent"]["tcp_closed_after_ms"], 5'000 + PROMPT_MS) << seen;
    EXPECT_EQ(seen["relayed_while_closing"], json::parse(R"([{"kind":2,"body":"7374696c6c2068657265"},
                                                             {"kind":3,"body":"0102"},{"kind":4,"body":""}])"));
    EXPECT_EQ(seen["sent_after_close"], json::array()) << "no pong, message or second close: " << seen;
}

TEST_F(HubNamespaces, AReadErrorEndsThePlayerAtOnceThoughItKeepsTcpOpen) {
    const json seen = raw_scenario("read-errors");

    for (const char* error : {"unmasked", "reserved_bits", "reserved_opcode", "invalid_utf8", "peer_closed",
                              "peer_closed_4000", "peer_closed_1001"}) {
        EXPECT_LT(seen[error]["left_after_ms"], PROMPT_MS) << error << ' ' << seen;
        EXPECT_LT(seen[error]["tcp_closed_after_ms"], PROMPT_MS) << error << ' ' << seen;
    }
    // A broken frame ends the player without a word; its own close is answered with its status code.
    for (const char* error : {"unmasked", "reserved_bits", "reserved_opcode", "invalid_utf8"}) {
        EXPECT_EQ(seen[error]["close_codes"], json::array()) << error << ' ' << seen;
    }
    EXPECT_EQ(seen["peer_closed"]["close_codes"], json::array({1000})) << seen;
    EXPECT_EQ(seen["peer_closed_4000"]["close_codes"], json::array({4000})) << seen;
    EXPECT_EQ(seen["peer_closed_1001"]["close_codes"], json::array({1001})) << seen;
}

TEST_F(HubNamespaces, AFrameHeaderAnnouncingTooMuchIsRefusedWithoutWaitingForThePayload) {
    const json seen = raw_scenario("frame-limits");

    for (const char* header : {"just_over", "top_bit_set", "largest", "four_gib", "second_fragment", "ping", "close",
                               "pong_unfinished", "reserved_opcode", "reserved_control_opcode"}) {
        EXPECT_EQ(seen[header]["close"], 1009) << header << ' ' << seen;
        EXPECT_EQ(seen[header]["reason"], "Max payload size exceeded") << header;
        EXPECT_LT(seen[header]["close_after_ms"], PROMPT_MS) << header << ' ' << seen;
        EXPECT_LT(seen[header]["left_after_ms"], PROMPT_MS) << header << ' ' << seen;
    }
}

// The player is still sending the oversized frame when the 1009 goes out: the hub reads and drops the rest
// until the player ends its side, so the connection ends with the end of the stream, not a reset that
// could cost the player the close frame.
TEST_F(HubNamespaces, AfterA1009ThePlayerStillSendingReadsTheEndOfTheStreamNotAReset) {
    const json seen = raw_scenario("oversized-while-sending");

    EXPECT_EQ(seen["close"], 1009) << seen;
    EXPECT_EQ(seen["reason"], "Max payload size exceeded") << seen;
    EXPECT_TRUE(seen["ended"]) << seen;
    EXPECT_EQ(seen["errors"], json::array()) << seen;
    EXPECT_LT(seen["left_after_ms"], PROMPT_MS) << seen;
}

TEST_F(HubNamespaces, AHostPageThatBreaksTheFramingLeavesAtOnceAndCanComeBack) {
    const json seen = raw_scenario("host-violation");

    EXPECT_EQ(seen["player"], (json{{"code", 1001}, {"reason", "host left"}}));
    EXPECT_LT(seen["player_told_after_ms"], PROMPT_MS) << seen;
    EXPECT_LT(seen["tcp_closed_after_ms"], PROMPT_MS) << seen;
    EXPECT_EQ(seen["host_again"], true) << seen;
}

TEST_F(HubNamespaces, AHostPageComesBackWhileThePlayersOfItsFormerConnectionAreStillClosing) {
    const json seen = raw_scenario("host-returns");

    EXPECT_EQ(seen["old_player"], (json{{"code", 1001}, {"reason", "host left"}})) << seen;
    EXPECT_EQ(seen["host_again"], true) << seen;
    EXPECT_LT(seen["back_after_ms"], PROMPT_MS) << seen;
    EXPECT_EQ(seen["old_still_open"], true) << "the former player was still closing: " << seen;
    EXPECT_EQ(seen["text"], "hi") << seen;
    EXPECT_TRUE(seen["ids_differ"]) << seen;
    EXPECT_LT(seen["old_tcp_closed_after_ms"], 5'000 + PROMPT_MS) << seen;
    for (const json& kind : seen["events_about_old"]) {
        EXPECT_EQ(kind, 4) << "only client_left: " << seen;
    }
}

TEST_F(HubNamespaces, AFrameSentWithTheUpgradeRequestIsRelayed) {
    EXPECT_EQ(raw_scenario("early-frame"), (json{{"text", "early"}}));
}

TEST_F(HubNamespaces, FragmentedMessagesAreJoinedAndPingsBetweenThemAnswered) {
    const json seen = raw_scenario("fragments");

    EXPECT_EQ(seen["text"], "h\u20ac!");
    EXPECT_EQ(seen["binary"], "010203");
    const json pongs = seen["pongs"];
    EXPECT_TRUE(pongs == json::array({"first", "second", "fourth"}) ||
                pongs == json::array({"first", "second", "third", "fourth"}))
        << pongs;
}

// Half-open connections hold a handshake slot each until the handshake limit (10 s). With the hub at a
// low descriptor limit, a flood of them from one address would take every descriptor and fill the
// listener's backlog, and a player from elsewhere would wait for the flood to time out.
TEST_F(HubNamespaces, HalfOpenConnectionsFromOneAddressDoNotHoldUpAPlayerFromAnother) {
    const std::string player_ns = lab_.add_namespace("player");
    lab_.link(host_ns_, "h0", "10.77.6.1/24", player_ns, "p0", "10.77.6.2/24");
    const json started = start_hub({}, "hub", {"prlimit", "--nofile=64:64"});
    ASSERT_TRUE(started["ok"]) << started;
    const std::string ready = scratch_ / "ready";
    ChildProcess flood(NetworkLab::exec_in(host_ns_, {"node", TVL_HUB_RAW_PEERS, "half-open-flood", "127.0.0.1",
                                                      port_of(started), token_of(started), ready}));
    wait_for_file(ready);
    const auto joining = std::chrono::steady_clock::now();
    const json player = run_client(player_ns, {"player", "10.77.6.1", port_of(started)});
    const auto joined_after = std::chrono::steady_clock::now() - joining;
    const ChildResult page = flood.wait();
    stop_hub();

    EXPECT_EQ(player, (json{{"answer", "welcome"}, {"binary", false}}));
    EXPECT_LT(joined_after, 5s);
    ASSERT_EQ(page.exit_code, 0) << page.output;
    const json seen = json::parse(page.output);
    EXPECT_EQ(seen["address"], "10.77.6.2") << seen;
    EXPECT_EQ(seen["text"], "hello") << seen;
    // All but the bound's few are ended at once.
    EXPECT_EQ(seen["flood_connected"], 120) << seen;
    EXPECT_GE(seen["flood_ended_by_hub"], seen["flood_connected"].get<int>() - 8) << seen;
}

constexpr int FLOOD_SOURCES = 16;

// Silent connections from 16 addresses, each within its address's bound, fill every handshake place at a
// descriptor limit that leaves room for little more. Turned away at once, a player from a 17th address
// would get in only once the flood reached the handshake limit (10 s); instead the longest-waiting
// handshakes give way, and the player joins while the flood still holds all the other places.
TEST_F(HubNamespaces, AHandshakeFloodFromManyAddressesGivesWayToAPlayerFromAnother) {
    const std::string flood_ns = lab_.add_namespace("flood");
    const std::string player_ns = lab_.add_namespace("player");
    lab_.link(host_ns_, "h0", "10.77.7.1/24", flood_ns, "f0", "10.77.7.2/24");
    for (int source = 2; source <= FLOOD_SOURCES; ++source) {
        NetworkLab::ip_in(flood_ns, {"addr", "add", "10.77.7." + std::to_string(source + 1) + "/24", "dev", "f0"});
    }
    lab_.link(host_ns_, "h1", "10.77.8.1/24", player_ns, "p0", "10.77.8.2/24");
    const json started = start_hub({}, "hub", {"prlimit", "--nofile=100:100"});
    ASSERT_TRUE(started["ok"]) << started;
    const std::string page_ready = scratch_ / "page-ready";
    ChildProcess page(NetworkLab::exec_in(
        host_ns_, {"node", TVL_HUB_CLIENT, "host-page", "127.0.0.1", port_of(started), token_of(started), page_ready}));
    wait_for_file(page_ready);
    const fs::path flood_folder = scratch_ / "flood";
    fs::create_directory(flood_folder);
    ChildProcess flood(NetworkLab::exec_in(flood_ns, {"node", TVL_HUB_RAW_PEERS, "spread-flood", "10.77.7.1",
                                                      port_of(started), token_of(started), flood_folder}));
    wait_for_file(flood_folder / "ready");
    const auto joining = std::chrono::steady_clock::now();
    const json player = run_client(player_ns, {"player", "10.77.8.1", port_of(started)});
    const auto joined_after = std::chrono::steady_clock::now() - joining;
    std::ofstream(flood_folder / "joined").put('\n');
    const json flooded = json_output(flood.wait());
    const json seen = json_output(page.wait());
    stop_hub();

    EXPECT_EQ(player, (json{{"answer", "welcome"}, {"binary", false}}));
    EXPECT_EQ(seen, (json{{"address", "10.77.8.2"}, {"text", "hello"}}));
    EXPECT_EQ(flooded["sources"], FLOOD_SOURCES) << flooded;
    EXPECT_EQ(flooded["flood_connected"], FLOOD_SOURCES * lan::HANDSHAKES_PER_ADDRESS) << flooded;
    // The flood's newest connections hold every place but the player's.
    EXPECT_EQ(flooded["held_when_player_joined"], lan::HANDSHAKES_IN_ALL - 1) << flooded;
    std::cout << "the player joined after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(joined_after).count() << " ms\n";
}

// One player floods the largest messages while the host page reads slowly: the hub's memory stays
// bounded and an honest player keeps being answered. (Round-trip times are a benchmark's business.)
TEST_F(HubNamespaces, APlayerFloodingASlowHostPageNeitherGrowsTheHubNorStallsTheOthers) {
    // Freed memory counts as in use while the address sanitizer keeps it in quarantine.
    setenv("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64", 1);
    const json seen = raw_scenario("flood", true);

    EXPECT_LT(seen["rss_growth_kib"], 32 * 1024) << seen;
    // The host page takes 4 MB a second: what the kernel holds for it ahead of the answers takes about a
    // second to read. Without a bound, the answers come after everything the flood put in the queue.
    EXPECT_GE(seen["round_trips"], 5) << seen;
    EXPECT_LT(seen["round_trip_max_ms"], 5'000) << seen;
}

TEST_F(HubNamespaces, APlayerThatTakesNothingIsDroppedOnceItsQueueIsFull) {
    setenv("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64", 1);
    const json seen = raw_scenario("stuck-player", true);

    // The send limit is 15 s; the queue's bound is met within moments of the host page's burst.
    EXPECT_LT(seen["left_after_ms"], 5'000) << seen;
    EXPECT_LT(seen["rss_growth_kib"], 32 * 1024) << seen;
}

// With the kernel's buffers small, far less than the queue's bound stalls a send to a player that reads
// nothing; its texts keep it clear of the silence limit, so the send limit is what ends it.
TEST_F(HubNamespaces, APlayerThatTakesNothingButKeepsTalkingIsDroppedAtTheSendLimit) {
    for (const char* buffers : {"net.ipv4.tcp_rmem=4096 16384 65536", "net.ipv4.tcp_wmem=4096 16384 65536"}) {
        const ChildResult set = run_child(NetworkLab::exec_in(host_ns_, {"sysctl", "-w", buffers}));
        ASSERT_EQ(set.exit_code, 0) << set.output;
    }
    const json seen = raw_scenario("send-limit");

    // The limit is 15 s from the send that stalled, looked at every half second.
    EXPECT_GE(seen["left_after_ms"], 14'900) << seen;
    EXPECT_LT(seen["left_after_ms"], 15'500 + PROMPT_MS) << seen;
    EXPECT_GE(seen["texts_relayed"], 10) << seen;
}

TEST_F(HubNamespaces, AnOversizedMessageOfTheHostPageEndsItAndItsPlayersAreTold) {
    const json seen = raw_scenario("host-oversized");

    EXPECT_EQ(seen["host"], (json{{"code", 1009}, {"reason", "Max payload size exceeded"}}));
    EXPECT_EQ(seen["player"], (json{{"code", 1001}, {"reason", "host left"}}));
}

}  // namespace
}  // namespace tvl::test
