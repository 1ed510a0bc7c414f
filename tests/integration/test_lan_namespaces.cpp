// LAN discovery between network namespaces that each test makes for itself: every beacon these tests
// send stays inside them. The LAN roles run in lan_peer, started inside a namespace with `ip netns exec`.

#include "tests/integration/support/namespace_test.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace tvl::test {
namespace {

using nlohmann::json;

class LanNamespaces : public NamespaceTest {
protected:
    LanNamespaces() : NamespaceTest("lan") {}

    static std::vector<std::string> peer(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), TVL_LAN_PEER);
        return NetworkLab::exec_in(name, std::move(args));
    }
};

const json& only_game(const json& answer) {
    static const json none;
    EXPECT_TRUE(answer.value("ok", false)) << answer;
    if (!answer.contains("value") || answer["value"].size() != 1) {
        ADD_FAILURE() << "expected exactly one game: " << answer;
        return none;
    }
    return answer["value"][0];
}

TEST_F(LanNamespaces, ARoomsBeaconsAreListedByAnotherFinderAndByItsOwn) {
    const std::string a = lab_.add_namespace("a");
    const std::string b = lab_.add_namespace("b");
    lab_.link(a, "a0", "10.77.1.1/24", b, "b0", "10.77.1.2/24");
    const std::string stop_file = scratch_ / "stop";

    ChildProcess host(peer(a, {"host", "41731", R"({"name":"Hall","players":2})", stop_file, "20"}));
    const json found = json_output(run_child(peer(b, {"find", "41731", "15"})));
    std::ofstream(stop_file).put('\n');
    const json own = json_output(host.wait());

    const json expected = {{"address", "10.77.1.1"}, {"name", "Hall"}, {"players", 2},
                           {"port", 41731},          {"tvl", "lan"},   {"v", 1}};
    EXPECT_EQ(only_game(found), expected);
    EXPECT_EQ(only_game(own), expected);
}

TEST_F(LanNamespaces, EachNetworkReceivesItsDirectedBroadcast) {
    const std::string a = lab_.add_namespace("a");
    const std::string b = lab_.add_namespace("b");
    const std::string c = lab_.add_namespace("c");
    lab_.link(a, "a0", "10.77.2.1/24", b, "b0", "10.77.2.2/24");
    lab_.link(a, "a1", "10.77.3.1/28", c, "c0", "10.77.3.2/28");
    const std::string stop_file = scratch_ / "stop";

    // Bound to the directed broadcast address, a receiver gets only datagrams sent to that address.
    ChildProcess receiver_b(peer(b, {"receive", "10.77.2.255", "15"}));
    ChildProcess receiver_c(peer(c, {"receive", "10.77.3.15", "15"}));
    // a has no default route, so its send to 255.255.255.255 fails (network unreachable) before the
    // directed ones: they must go out all the same.
    ChildProcess host(peer(a, {"host", "41732", R"({"name":"Hall"})", stop_file, "20"}));
    const json at_b = json_output(receiver_b.wait());
    const json at_c = json_output(receiver_c.wait());
    std::ofstream(stop_file).put('\n');
    json_output(host.wait());

    const std::string beacon = R"({"name":"Hall","port":41732,"tvl":"lan","v":1})";
    EXPECT_EQ(at_b, (json{{"from", "10.77.2.1"}, {"text", beacon}}));
    EXPECT_EQ(at_c, (json{{"from", "10.77.3.1"}, {"text", beacon}}));
}

TEST_F(LanNamespaces, AFinderThatCannotBindFailsAndLogsOnEveryCall) {
    const std::string a = lab_.add_namespace("a");
    const json answers = json_output(run_child(peer(a, {"games-blocked"})));

    const std::string cause = "Address already in use (os error 98)";
    const json failed = {{"ok", false}, {"error", "Can't listen for LAN games: " + cause}};
    EXPECT_EQ(answers, json::array({failed, failed}));
    const std::string log = log_text();
    std::size_t lines = 0;
    for (std::size_t at = log.find("lan: finder: " + cause + "\n"); at != std::string::npos;
         at = log.find("lan: finder: " + cause + "\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << log;
}

TEST_F(LanNamespaces, StopLookingThenLookingAgainStartsAfresh) {
    const std::string a = lab_.add_namespace("a");
    const json steps = json_output(run_child(peer(a, {"restart"})));

    const json& heard = only_game(steps["heard"]);
    EXPECT_EQ(heard["address"], "127.0.0.1");
    EXPECT_EQ(heard["port"], 41733);
    EXPECT_EQ(steps["stopped"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(steps["after"], (json{{"ok", true}, {"value", json::array()}}));
    EXPECT_EQ(log_text(), "");
}

TEST_F(LanNamespaces, AWaitingLanHostStartHoldsUpNeitherGpuInfoNorToggleFullscreen) {
    const std::string a = lab_.add_namespace("a");
    const json seen = json_output(run_child(peer(a, {"busy-host", scratch_.string()})));

    const json info = {{"choice", "auto"}, {"started", "auto"}, {"adapters", json::array()}};
    EXPECT_EQ(seen["gpu_info"], (json{{"ok", true}, {"value", info}}));
    EXPECT_EQ(seen["toggle_fullscreen"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(seen["fullscreen"], true);
    EXPECT_EQ(seen["host_start_waited"], true);
    EXPECT_EQ(seen["host_start"]["ok"], true) << seen;
    EXPECT_EQ(seen["stop"]["ok"], true) << seen;
}

TEST_F(LanNamespaces, AddressesComeFromTheInterfaceListBestFirst) {
    const std::string a = lab_.add_namespace("a");
    const std::string router = lab_.add_namespace("router");
    lab_.link(a, "a0", "192.168.77.2/24", router, "r0", "192.168.77.1/24");
    lab_.link(a, "docker0", "172.17.0.1/16", router, "r1", "172.17.0.2/16");
    lab_.link(a, "eth9", "10.99.0.1/24", router, "r2", "10.99.0.2/24");
    NetworkLab::ip_in(a, {"addr", "add", "10.77.9.1/28", "dev", "a0"});
    NetworkLab::ip_in(a, {"addr", "add", "169.254.10.10/16", "dev", "a0"});
    NetworkLab::ip_in(a, {"-6", "addr", "add", "2001:db8::2/64", "dev", "a0", "nodad"});
    NetworkLab::ip_in(a, {"link", "set", "eth9", "down"});
    NetworkLab::ip_in(a, {"route", "add", "default", "via", "192.168.77.1"});

    const json seen = json_output(run_child(peer(a, {"addresses"})));

    // Every interface here is one end of a veth pair, with no device behind it: all of them rank as
    // virtual and keep the system's order (the ranking itself is the unit tests'). Link-local addresses
    // are never offered.
    EXPECT_EQ(seen["lan_addresses"],
              (json{{"ok", true}, {"value", {"192.168.77.2", "10.77.9.1", "172.17.0.1"}}}));
    // Down interfaces, loopback and IPv6 are left out; prefix lengths come from the netmasks; a veth has no
    // device behind it.
    std::vector<json> interfaces(seen["interfaces"].begin(), seen["interfaces"].end());
    std::sort(interfaces.begin(), interfaces.end());
    const std::vector<json> expected = {
        {{"address", "10.77.9.1"}, {"broadcast", "10.77.9.15"}, {"name", "a0"}, {"prefix_len", 28},
         {"virtual_device", true}},
        {{"address", "169.254.10.10"}, {"broadcast", "169.254.255.255"}, {"name", "a0"}, {"prefix_len", 16},
         {"virtual_device", true}},
        {{"address", "172.17.0.1"}, {"broadcast", "172.17.255.255"}, {"name", "docker0"}, {"prefix_len", 16},
         {"virtual_device", true}},
        {{"address", "192.168.77.2"}, {"broadcast", "192.168.77.255"}, {"name", "a0"}, {"prefix_len", 24},
         {"virtual_device", true}},
    };
    EXPECT_EQ(interfaces, expected);
}

}  // namespace
}  // namespace tvl::test
