/*
 * Filters the system's interface addresses down to usable IPv4 ones and derives a directed
 * broadcast address for each.
 */
#include "lan/discovery/ipv4_interfaces.hpp"

#include <algorithm>

namespace tvl::lan {

namespace ip = boost::asio::ip;

bool usable_ipv4_interface(const platform::InterfaceAddress& entry) {
    return entry.operational && entry.address.is_v4() && entry.address.to_v4().to_bytes()[0] != 127;
}

std::vector<Ipv4Interface> list_interfaces() {
    std::vector<Ipv4Interface> result;
    for (const platform::InterfaceAddress& entry : platform::read_interface_addresses()) {
        if (usable_ipv4_interface(entry)) {
            result.push_back({entry.name, entry.address.to_v4(), entry.prefix_len, entry.virtual_device});
        }
    }
    return result;
}

std::vector<ip::address_v4> broadcast_addresses(std::vector<Ipv4Interface> interfaces) {
    std::vector<ip::address_v4> result;
    result.reserve(interfaces.size());
    for (const Ipv4Interface& entry : interfaces) {
        const unsigned prefix = std::min<unsigned>(entry.prefix_len, 32);
        // A prefix of 0 sets every bit; shifting a 32-bit value by 32 would be undefined.
        const std::uint32_t host_mask = prefix == 0 ? 0xFFFF'FFFFu : (std::uint32_t{1} << (32 - prefix)) - 1;
        result.emplace_back(entry.address.to_uint() | host_mask);
    }
    return result;
}

}  // namespace tvl::lan
