// The finder's receive loop over real datagrams on the loopback interface.

#include "lan/discovery/finder.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tvl::lan {
namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// Binding port 0 lets the system choose. The probe closes on return, so the port is only likely to
// be free when the finder binds it.
std::uint16_t free_udp_port() {
    const ip::udp::socket probe(platform::runtime_executor(), {ip::address_v4::any(), 0});
    return probe.local_endpoint().port();
}

// Lists the finder's games until `count` are listed or 10 s have passed.
std::vector<json> wait_for_games(const Finder& finder, std::size_t count) {
    const auto deadline = steady_clock::now() + 10s;
    // Listing once before the loop returns at once when enough games are already there. Past the
    // deadline, whatever was listed is returned for the caller's comparison to fail.
    std::vector<json> games = list_games(finder, steady_clock::now());
    while (games.size() < count && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        games = list_games(finder, steady_clock::now());
    }
    // Sorting makes the comparison independent of the order in which the finder lists games.
    std::sort(games.begin(), games.end());
    return games;
}

TEST(FinderLoopback, StoresBeaconsWithTheSendersAddressAndDropsEverythingElse) {
    const std::uint16_t port = free_udp_port();
    boost::system::result<Finder> finder = start_finder(port, GAME_EXPIRY);
    ASSERT_TRUE(finder.has_value()) << finder.error().message();

    ip::udp::socket sender(platform::runtime_executor(), {ip::address_v4::loopback(), 0});
    const ip::udp::endpoint to(ip::address_v4::loopback(), port);
    std::string too_long = R"({"pad":"","port":41739,"tvl":"lan","v":1})";
    // Offset 8 falls just inside the empty "pad" string, so the datagram stays valid JSON and is
    // exactly 1201 bytes long.
    too_long.insert(8, std::string(1201 - too_long.size(), 'x'));
    // Datagrams from one socket over loopback arrive in order: by the time the last beacons are listed,
    // the finder has read, and dropped, everything sent before them.
    const std::string datagrams[] = {
        too_long,
        std::string(65'507, '{'),
        R"([{"port":41739,"tvl":"lan","v":1}])",
        R"({"port":41739,"tvl":"LAN","v":1})",
        R"({"port":41730,"tvl":"lan","v":1,"name":"first","address":"10.1.1.1"})",
        R"({"port":41731,"tvl":"lan","v":1,"name":"second"})",
    };
    for (const std::string& datagram : datagrams) {
        sender.send_to(boost::asio::buffer(datagram), to);
    }

    const std::vector<json> games = wait_for_games(*finder, 2);
    // The first beacon's own "address" field is replaced by the sender's 127.0.0.1.
    EXPECT_EQ(games, (std::vector<json>{
                         {{"address", "127.0.0.1"}, {"name", "first"}, {"port", 41730}, {"tvl", "lan"}, {"v", 1}},
                         {{"address", "127.0.0.1"}, {"name", "second"}, {"port", 41731}, {"tvl", "lan"}, {"v", 1}},
                     }));
}

TEST(FinderLoopback, ANewFinderBindsThePortOfOneJustStoppedAndStartsEmpty) {
    const std::uint16_t port = free_udp_port();
    std::optional<Finder> finder;
    finder.emplace(*start_finder(port, GAME_EXPIRY));
    ip::udp::socket sender(platform::runtime_executor(), {ip::address_v4::loopback(), 0});
    sender.send_to(boost::asio::buffer(std::string(R"({"port":41730,"tvl":"lan","v":1})")),
                   ip::udp::endpoint(ip::address_v4::loopback(), port));
    // This proves the first finder is receiving before it stops, so the empty list below comes
    // from the restart and not from a lost datagram.
    ASSERT_EQ(wait_for_games(*finder, 1).size(), 1u);

    // Resetting the optional destroys the finder before the second start binds the same port.
    finder.reset();
    const boost::system::result<Finder> again = start_finder(port, GAME_EXPIRY);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_TRUE(list_games(*again, steady_clock::now()).empty());
}

}  // namespace
}  // namespace tvl::lan
