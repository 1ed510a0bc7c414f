#pragma once

#include "platform/network_interfaces.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tvl::lan {

// One usable IPv4 address of one network adapter.
struct Ipv4Interface {
    std::string name;
    boost::asio::ip::address_v4 address;
    // Not range-checked: where a mask is built, values above 32 count as 32.
    std::uint8_t prefix_len;
    // The system knows no device behind the adapter (see platform::InterfaceAddress).
    bool virtual_device = false;
};

// Whether an entry of the interface list goes into list_interfaces: operational, IPv4, not 127/8.
bool usable_ipv4_interface(const platform::InterfaceAddress& entry);

// The machine's usable IPv4 addresses in the system's order, read anew on every call; empty when the
// interface list cannot be read.
std::vector<Ipv4Interface> list_interfaces();

// The directed broadcast address of each entry, in the same order; a prefix length of 0 gives
// 255.255.255.255.
std::vector<boost::asio::ip::address_v4> broadcast_addresses(std::vector<Ipv4Interface> interfaces);

}  // namespace tvl::lan
