/*
 * Checks peer_ip_text: IPv4 stays dotted, IPv6 loopback and IPv4-mapped addresses become IPv4
 * text, a zone index is dropped, and other IPv6 is written lower-case and compressed.
 */
#include "lan/discovery/peer_ip_text.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

TEST(PeerIpText, Ipv4DottedLoopbackAndMappedAsIpv4OtherIpv6Compressed) {
    // Only the first of two equal runs of zeros is compressed.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::1", "127.0.0.1"},
        {"::ffff:192.168.1.7", "192.168.1.7"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"fe80::1%1", "fe80::1"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
    };
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(peer_ip_text(boost::asio::ip::make_address(address)), text) << address;
    }
}

}  // namespace
}  // namespace tvl::lan
