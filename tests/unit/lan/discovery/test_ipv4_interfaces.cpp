#include "lan/discovery/ipv4_interfaces.hpp"
#include "lan/hosting/beacon.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

namespace ip = boost::asio::ip;

TEST(Ipv4Interfaces, OnlyOperationalIpv4AddressesOutsideLoopbackAreUsable) {
    struct Case {
        const char* address;
        bool operational;
        bool usable;
    };
    const Case cases[] = {
        {"192.168.1.20", true, true},   {"192.168.1.20", false, false}, {"127.0.0.1", true, false},
        {"127.5.6.7", true, false},     {"128.0.0.1", true, true},      {"169.254.3.4", true, true},
        {"fe80::1", true, false},       {"2001:db8::1", true, false},   {"::ffff:192.168.1.20", true, false},
    };
    for (const Case& c : cases) {
        const platform::InterfaceAddress entry{"eth0", ip::make_address(c.address), 24, c.operational, false};
        EXPECT_EQ(usable_ipv4_interface(entry), c.usable) << c.address << " operational " << c.operational;
    }
}

TEST(Ipv4Interfaces, DirectedBroadcastAddresses) {
    struct Case {
        const char* address;
        std::uint8_t prefix_len;
        const char* broadcast;
    };
    const Case cases[] = {
        {"192.168.1.20", 24, "192.168.1.255"}, {"10.1.2.3", 8, "10.255.255.255"},
        {"172.22.48.1", 20, "172.22.63.255"},  {"192.168.1.20", 31, "192.168.1.21"},
        {"192.168.1.20", 32, "192.168.1.20"},  {"192.168.1.20", 33, "192.168.1.20"},
        {"192.168.1.20", 255, "192.168.1.20"}, {"192.168.1.20", 0, "255.255.255.255"},
        {"10.0.75.1", 28, "10.0.75.15"},       {"10.0.0.1", 1, "127.255.255.255"},
    };
    std::vector<Ipv4Interface> interfaces;
    for (const Case& c : cases) {
        interfaces.push_back({"eth0", ip::make_address_v4(c.address), c.prefix_len});
    }
    const std::vector<ip::address_v4> broadcasts = broadcast_addresses(interfaces);
    ASSERT_EQ(broadcasts.size(), std::size(cases));
    for (std::size_t i = 0; i < broadcasts.size(); ++i) {
        EXPECT_EQ(broadcasts[i].to_string(), cases[i].broadcast) << cases[i].address << "/" << +cases[i].prefix_len;
    }
}

TEST(Ipv4Interfaces, BeaconsGoToTheLimitedBroadcastFirstThenEachInterfaceWithoutDeduplication) {
    const std::vector<Ipv4Interface> interfaces = {
        {"Ethernet", ip::make_address_v4("192.168.1.20"), 24},
        {"vEthernet (WSL)", ip::make_address_v4("10.0.75.1"), 28},
        {"Ethernet 2", ip::make_address_v4("192.168.1.21"), 24},
    };
    std::vector<std::string> targets;
    for (const ip::address_v4& target : beacon_targets(interfaces)) {
        targets.push_back(target.to_string());
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.0.75.15", "192.168.1.255"}));
    // With no interfaces the limited broadcast is still the one target.
    EXPECT_EQ(beacon_targets({}), std::vector<ip::address_v4>{ip::address_v4::broadcast()});
}

}  // namespace
}  // namespace tvl::lan
