/*
 * Checks how local IPv4 addresses are scored and ordered. lan_address_rank gives lower numbers to
 * better addresses: 0 for the primary address and 4 for any other, plus 1 for an address outside
 * 10/8, 172.16/12 and 192.168/16; a virtual adapter, known by a name such as vEthernet, docker0 or
 * tap0 or by its flag, starts at 6 whether primary or not. rank_local_addresses drops link-local
 * addresses and sorts the rest by rank, keeping input order for ties and keeping repeated
 * addresses.
 */
#include "lan/discovery/local_addresses.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

namespace ip = boost::asio::ip;

// Wrapping the parsed address lets the cases pass either an address or std::nullopt as the
// primary.
std::optional<ip::address_v4> address(const char* text) { return ip::make_address_v4(text); }

TEST(LocalAddresses, RankAddsPrimaryVirtualAndPrivateTerms) {
    struct Case {
        const char* name;
        const char* address;
        std::optional<ip::address_v4> primary;
        unsigned rank;
        bool virtual_device = false;
    };
    const auto primary = address("192.168.1.20");
    const Case cases[] = {
        {"Ethernet", "192.168.1.20", primary, 0},
        {"Ethernet", "203.0.113.7", address("203.0.113.7"), 1},
        {"Wi-Fi", "192.168.1.20", std::nullopt, 4},
        {"Wi-Fi", "10.9.8.7", primary, 4},
        {"Wi-Fi", "172.16.0.1", primary, 4},
        {"Wi-Fi", "172.31.255.1", primary, 4},
        {"Wi-Fi", "172.32.0.1", primary, 5},
        {"Wi-Fi", "172.15.0.1", primary, 5},
        {"Wi-Fi", "192.169.0.1", primary, 5},
        {"Wi-Fi", "100.64.0.1", primary, 5},
        {"vEthernet (Default Switch)", "172.22.48.1", primary, 6},
        {"vEthernet (Default Switch)", "192.168.1.20", primary, 6},  // primary, but virtual
        {"docker0", "198.51.100.7", address("198.51.100.7"), 7},
        {"tap0", "198.51.100.7", std::nullopt, 7},
        // Linux's virtual adapters carry none of the words; no device stands behind them.
        {"virbr0", "192.168.122.1", primary, 6, true},
        {"wg0", "192.168.1.20", primary, 6, true},
        {"veth1a2b", "172.17.0.1", std::nullopt, 6, true},
        {"enp5s0", "192.168.1.20", primary, 0, false},
    };
    for (const Case& c : cases) {
        const Ipv4Interface adapter{c.name, ip::make_address_v4(c.address), 24, c.virtual_device};
        EXPECT_EQ(lan_address_rank(adapter, c.primary), c.rank) << c.name << " " << c.address;
    }
}

TEST(LocalAddresses, BestFirstWithoutLinkLocalKeepingTiesAndDuplicates) {
    struct Case {
        const char* what;
        std::vector<Ipv4Interface> interfaces;
        std::optional<ip::address_v4> primary;
        std::vector<std::string> expected;
    };
    auto entry = [](const char* name, const char* text) { return Ipv4Interface{name, ip::make_address_v4(text), 24}; };
    const Case cases[] = {
        {"virtual switch after the primary",
         {entry("vEthernet (Default Switch)", "172.22.48.1"), entry("Ethernet", "192.168.1.20")},
         address("192.168.1.20"),
         {"192.168.1.20", "172.22.48.1"}},
        {"no route: private, then public, then virtual",
         {entry("vEthernet (WSL)", "10.0.75.1"), entry("Ethernet 2", "198.51.100.7"), entry("Wi-Fi", "192.168.1.20")},
         std::nullopt,
         {"192.168.1.20", "198.51.100.7", "10.0.75.1"}},
        {"a public primary before private physical ones",
         {entry("Wi-Fi", "192.168.1.20"), entry("Ethernet", "203.0.113.7")},
         address("203.0.113.7"),
         {"203.0.113.7", "192.168.1.20"}},
        {"equal ranks keep the list's order, duplicates stay, link-local goes",
         {entry("Ethernet 3", "10.0.0.3"), entry("Ethernet", "169.254.7.7"), entry("Ethernet 1", "10.0.0.1"),
          entry("Ethernet 2", "10.0.0.3")},
         std::nullopt,
         {"10.0.0.3", "10.0.0.1", "10.0.0.3"}},
        {"nothing usable", {}, address("192.168.1.20"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rank_local_addresses(c.interfaces, c.primary), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tvl::lan
