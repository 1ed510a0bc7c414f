/*
 * Tests the Finder that collects LAN game beacons. store_game keeps one entry per sender and port
 * text, replacing it with the latest beacon and time; list_games shows only entries seen within
 * the expiry of the given time, and expired entries stay gone. The store holds at most
 * MAX_LISTED_GAMES entries without pushing out games heard more than once. start_finder returns a
 * bind failure as an error value, and lan_stop_looking always answers null while stopping and
 * removing a running finder. Entries are written straight into the games map under its lock rather
 * than sent as datagrams.
 */
#include "lan/commands/finder_commands.hpp"
#include "lan/discovery/finder.hpp"
#include "platform/async_runtime_asio.hpp"
#include "tests/support/command_outcome.hpp"
#include "tests/support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tvl::lan {
namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

ParsedBeacon beacon(const char* sender, const char* text) {
    // Every text passed here must parse as a beacon, because the optional result is dereferenced
    // without a check.
    return *parse_beacon(text, ip::make_address(sender));
}

std::vector<std::string> listed_names(const Finder& finder, steady_clock::time_point now) {
    std::vector<std::string> names;
    for (const json& game : list_games(finder, now)) {
        names.push_back(game.at("name"));
    }
    // Sorting makes the comparisons independent of the order list_games yields.
    std::sort(names.begin(), names.end());
    return names;
}

// A finder on a port the system picks: it listens, but nothing in these tests sends to it.
Finder idle_finder() {
    boost::system::result<Finder> finder = start_finder(0, GAME_EXPIRY);
    if (!finder) {
        // A start failure becomes an exception so a test that needs a finder stops at once.
        throw std::runtime_error(finder.error().message());
    }
    return std::move(*finder);
}

TEST(Finder, GamesStayExactlyTheExpiryAndExpiredOnesDoNotComeBack) {
    const Finder finder = idle_finder();
    const steady_clock::time_point t0 = steady_clock::now();
    {
        const auto games = finder.games->lock();
        store_game(*games, beacon("10.0.0.1", R"({"port":41730,"tvl":"lan","v":1,"name":"a"})"), t0);
        store_game(*games, beacon("10.0.0.2", R"({"port":41730,"tvl":"lan","v":1,"name":"b"})"), t0 + 1s);
    }
    // A clock that reads earlier than last_seen counts as no time passed.
    EXPECT_EQ(listed_names(finder, t0 - 1s), (std::vector<std::string>{"a", "b"}));
    // The expectations take the expiry as 4 s: "a", seen at t0, is still listed at exactly t0 + 4
    // s, so the limit is inclusive.
    EXPECT_EQ(listed_names(finder, t0 + 4s), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listed_names(finder, t0 + 4s + 1ns), (std::vector<std::string>{"b"}));
    // Going back to t0 + 1 s does not bring "a" back, so listing past the expiry removes the entry
    // instead of only hiding it.
    EXPECT_EQ(listed_names(finder, t0 + 1s), (std::vector<std::string>{"b"}));
    // "b", seen at t0 + 1 s, lasts to t0 + 5 s inclusive and is gone a nanosecond later.
    EXPECT_EQ(listed_names(finder, t0 + 5s + 1ns), std::vector<std::string>{});
}

TEST(Finder, OneEntryPerSenderAndPortHoldingTheLatestBeacon) {
    const Finder finder = idle_finder();
    const steady_clock::time_point t0 = steady_clock::now();
    {
        const auto games = finder.games->lock();
        store_game(*games, beacon("10.0.0.1", R"({"port":41730,"tvl":"lan","v":1,"name":"old"})"), t0);
        // The same sender and port replace "old" with "new" and move last_seen to t0 + 3 s.
        store_game(*games, beacon("10.0.0.1", R"({"port":41730,"tvl":"lan","v":1,"name":"new"})"), t0 + 3s);
        store_game(*games, beacon("10.0.0.1", R"({"port":41731,"tvl":"lan","v":1,"name":"second"})"), t0);
        // The port text "41731.0" differs from "41731", so "float" gets its own entry beside
        // "second".
        store_game(*games, beacon("10.0.0.1", R"({"port":41731.0,"tvl":"lan","v":1,"name":"float"})"), t0);
    }
    EXPECT_EQ(listed_names(finder, t0 + 1s), (std::vector<std::string>{"float", "new", "second"}));
    // The replacement also renewed last_seen.
    EXPECT_EQ(listed_names(finder, t0 + 7s), (std::vector<std::string>{"new"}));
}

// Forged beacons from ever new ports: the list stays bounded and games heard more than once stay listed.
TEST(Finder, AFloodOfOneOffBeaconsNeitherGrowsTheListNorPushesOutHeardGames) {
    const Finder finder = idle_finder();
    const steady_clock::time_point t0 = steady_clock::now();
    {
        const auto games = finder.games->lock();
        for (int i = 0; i < 2; ++i) {
            // Storing the honest beacon twice marks it as heard more than once, which is what
            // protects it from the flood.
            store_game(*games, beacon("10.0.0.1", R"({"port":41730,"tvl":"lan","v":1,"name":"honest"})"), t0);
        }
        // Each of the 10,000 forged beacons uses a new port, so each would be a new key.
        for (int port = 1; port <= 10'000; ++port) {
            const std::string forged = R"({"tvl":"lan","v":1,"name":"forged","port":)" + std::to_string(port) + "}";
            store_game(*games, beacon("10.0.0.66", forged.c_str()), t0 + 1ms);
        }
        // The flood fills the store exactly to MAX_LISTED_GAMES and no further.
        EXPECT_EQ(games->size(), MAX_LISTED_GAMES);
    }
    const std::vector<std::string> names = listed_names(finder, t0 + 2s);
    // At t0 + 2 s nothing has expired, and "honest" is still listed once despite the flood.
    EXPECT_EQ(std::count(names.begin(), names.end(), "honest"), 1);
}

TEST(Finder, StartFailsWithTheBindErrorWhenThePortIsHeldWithoutAddressReuse) {
    // The holder binds port 0 without setting address reuse; binding its chosen port again must
    // then fail.
    ip::udp::socket holder(platform::runtime_executor(), ip::udp::endpoint(ip::address_v4::any(), 0));
    const boost::system::result<Finder> finder = start_finder(holder.local_endpoint().port(), GAME_EXPIRY);
    ASSERT_FALSE(finder.has_value());
    EXPECT_EQ(finder.error(), boost::system::error_code(EADDRINUSE, boost::system::system_category()));
}

TEST(FinderCommands, StopLookingAnswersNullWhetherOrNotAFinderRuns) {
    Lan lan;
    // Both calls run with no finder present and must still succeed with null.
    for (int call = 0; call < 2; ++call) {
        test::AwaitedReply answer;
        lan_stop_looking(lan, answer.reply());
        const shell::CommandOutcome outcome = answer.outcome();
        EXPECT_TRUE(outcome.ok);
        EXPECT_TRUE(outcome.value.is_null());
    }
    // A running finder is put into the slot and its task handle copied so the loop can be awaited
    // after the finder is removed.
    const platform::TaskHandle loop = lan.finder.lock()->emplace(idle_finder()).task;
    test::AwaitedReply answer;
    lan_stop_looking(lan, answer.reply());
    EXPECT_TRUE(answer.outcome().value.is_null());
    // Stopping also empties the finder slot.
    EXPECT_FALSE(lan.finder.lock()->has_value());
    // Stopping aborted the receive loop, which was waiting for a datagram.
    test::run_awaitable(loop.wait());
}

}  // namespace
}  // namespace tvl::lan
