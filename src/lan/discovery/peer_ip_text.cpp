/*
 * Turns a peer address into text, folding the IPv6 loopback and IPv4-mapped IPv6 addresses into
 * IPv4 dotted form.
 */
#include "lan/discovery/peer_ip_text.hpp"

namespace tvl::lan {

namespace ip = boost::asio::ip;

std::string peer_ip_text(const ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4().to_string();
    }
    const ip::address_v6 v6 = address.to_v6();
    if (v6.is_loopback()) {
        return "127.0.0.1";
    }
    if (v6.is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, v6).to_string();
    }
    // Rebuilding from the bytes alone drops any scope id, so no %suffix appears.
    return ip::address_v6(v6.to_bytes()).to_string();
}

}  // namespace tvl::lan
