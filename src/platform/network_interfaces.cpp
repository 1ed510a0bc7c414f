/*
 * Lists the machine's IPv4 and IPv6 interface addresses from getifaddrs. Each entry becomes an
 * InterfaceAddress with its prefix length, its up-and-running state and whether sysfs shows a
 * device behind it. read_interface_addresses walks the linked list and keeps only the entries that
 * to_interface_address accepts. The helpers read raw socket address bytes and count mask bits.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <string>
#include <memory>
#include <optional>
#include <span>

namespace tvl::platform {
namespace {

namespace ip = boost::asio::ip;

// The address bytes of an IPv4 or IPv6 socket address, in network order. The family is passed in because
// the system leaves it unset on some netmasks.
std::span<const std::uint8_t> address_bytes(const sockaddr& address, sa_family_t family) {
    // Anything that is not AF_INET is read as sockaddr_in6, so only the two families may be
    // passed; to_interface_address filters them first.
    if (family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        return {reinterpret_cast<const std::uint8_t*>(&in), sizeof in};
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return {reinterpret_cast<const std::uint8_t*>(&in6), sizeof in6};
}

std::uint8_t count_prefix_bits(std::span<const std::uint8_t> mask) {
    unsigned bits = 0;
    for (const std::uint8_t byte : mask) {
        bits += static_cast<unsigned>(std::popcount(byte));
    }
    return static_cast<std::uint8_t>(bits);
}

// Whether sysfs names a device (a PCI or USB card, say) behind the interface.
bool has_device(const std::string& name) {
    std::error_code ignored;
    // Any error, a missing sysfs included, reads as no device, so the interface then counts as
    // virtual.
    return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "device", ignored);
}

std::optional<InterfaceAddress> to_interface_address(const ifaddrs& entry) {
    // Some entries carry no address; they are skipped rather than dereferenced.
    if (entry.ifa_addr == nullptr) {
        return std::nullopt;
    }
    const sa_family_t family = entry.ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = address_bytes(*entry.ifa_addr, family);
    ip::address address;
    if (family == AF_INET) {
        ip::address_v4::bytes_type v4;
        std::copy(bytes.begin(), bytes.end(), v4.begin());
        address = ip::address_v4(v4);
    } else {
        ip::address_v6::bytes_type v6;
        std::copy(bytes.begin(), bytes.end(), v6.begin());
        // The scope id is kept so that a link-local IPv6 address stays tied to its interface.
        address = ip::address_v6(v6, reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_scope_id);
    }
    // With no netmask the prefix is the full length: 32 bits for IPv4 and 128 for IPv6.
    const std::uint8_t prefix_len = entry.ifa_netmask == nullptr
                                        ? static_cast<std::uint8_t>(bytes.size() * 8)
                                        : count_prefix_bits(address_bytes(*entry.ifa_netmask, family));
    // An interface that is up but not running counts as not operational.
    const bool operational = (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_RUNNING) != 0;
    return InterfaceAddress{entry.ifa_name, address, prefix_len, operational, !has_device(entry.ifa_name)};
}

}  // namespace

std::vector<InterfaceAddress> read_interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    // Frees the list on every way out of the function, including an exception from push_back.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceAddress> result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (auto address = to_interface_address(*entry)) {
            result.push_back(std::move(*address));
        }
    }
    return result;
}

}  // namespace tvl::platform
