#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace tvl::lan {

// The text of a peer's IP address: dotted decimal for IPv4, also for an IPv4-mapped IPv6 address;
// "127.0.0.1" for the IPv6 loopback ::1; the standard compressed form, without a scope, for any other
// IPv6 address.
std::string peer_ip_text(const boost::asio::ip::address& address);

}  // namespace tvl::lan
