#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tvl::platform {

// One IPv4 or IPv6 unicast address of one network interface.
struct InterfaceAddress {
    std::string name;
    boost::asio::ip::address address;
    // The length of the netmask's run of one bits (24 for 255.255.255.0); the full address length when
    // the system reports no netmask.
    std::uint8_t prefix_len;
    // The interface is up and running (it has a carrier).
    bool operational;
    // No device stands behind the interface (a bridge, tunnel, veth pair, loopback): Linux lists no
    // device for it in sysfs.
    bool virtual_device;
};

// The machine's interface addresses in the order the system lists them; empty when the list cannot be
// read. Entries of other families (link-layer ones) are left out.
std::vector<InterfaceAddress> read_interface_addresses();

}  // namespace tvl::platform
