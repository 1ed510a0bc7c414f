/*
 * Finds which local IPv4 addresses to show for reaching this machine. list_interfaces supplies the
 * adapters, and primary_address supplies the source address the system picks for a route toward a
 * public address. rank_local_addresses drops link-local ones and orders the rest by
 * lan_address_rank, and lan_addresses sends the result as a command reply.
 */
#include "lan/discovery/local_addresses.hpp"

#include "lan/discovery/virtual_adapter.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tvl::lan {

namespace ip = boost::asio::ip;

namespace {

// Any address reached through the default route serves; this one is reserved for documentation, so
// the probe names no real host. Connecting a UDP socket sends nothing.
constexpr ip::address_v4::bytes_type PUBLIC_PROBE_ADDRESS{203, 0, 113, 1};
constexpr std::uint16_t PUBLIC_PROBE_PORT = 53;

// True for the private blocks 10/8, 172.16/12 and 192.168/16.
bool is_private(const ip::address_v4& address) {
    const auto octets = address.to_bytes();
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

// True for 169.254/16.
bool is_link_local(const ip::address_v4& address) {
    const auto octets = address.to_bytes();
    return octets[0] == 169 && octets[1] == 254;
}

}  // namespace

std::optional<ip::address_v4> primary_address() {
    // A fresh socket on each call, closed when the function returns.
    ip::udp::socket socket(platform::runtime_executor());
    boost::system::error_code error;
    socket.open(ip::udp::v4(), error);
    if (!error) {
        socket.bind({ip::address_v4::any(), 0}, error);
    }
    if (!error) {
        socket.connect({ip::address_v4(PUBLIC_PROBE_ADDRESS), PUBLIC_PROBE_PORT}, error);
    }
    // After connect, the local endpoint carries the source address the routing chose; it is read
    // only when every step succeeded.
    const ip::udp::endpoint local = error ? ip::udp::endpoint() : socket.local_endpoint(error);
    // An unspecified address means no source address was picked.
    if (error || !local.address().is_v4() || local.address().is_unspecified()) {
        return std::nullopt;
    }
    return local.address().to_v4();
}

unsigned lan_address_rank(const Ipv4Interface& adapter, const std::optional<ip::address_v4>& primary) {
    const bool is_virtual = adapter.virtual_device || is_virtual_adapter(adapter.name);
    const bool is_primary = primary.has_value() && *primary == adapter.address;
    // A virtual primary adapter gets no primary bonus: a primary physical private address scores
    // 0, a primary physical public one 1, other physical ones 4 or 5, and virtual ones 6 or 7.
    return (is_primary && !is_virtual ? 0 : 4) + (is_virtual ? 2 : 0) + (is_private(adapter.address) ? 0 : 1);
}

std::vector<std::string> rank_local_addresses(const std::vector<Ipv4Interface>& interfaces,
                                              const std::optional<ip::address_v4>& primary) {
    struct Ranked {
        unsigned rank;
        ip::address_v4 address;
    };
    std::vector<Ranked> ranked;
    for (const Ipv4Interface& entry : interfaces) {
        if (!is_link_local(entry.address)) {
            ranked.push_back({lan_address_rank(entry, primary), entry.address});
        }
    }
    // Stable sorting keeps the system's order among equal ranks.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<std::string> result;
    result.reserve(ranked.size());
    for (const Ranked& entry : ranked) {
        result.push_back(entry.address.to_string());
    }
    return result;
}

std::vector<std::string> local_addresses() {
    const std::vector<Ipv4Interface> interfaces = list_interfaces();
    return rank_local_addresses(interfaces, primary_address());
}

void lan_addresses(const shell::CommandReply& reply) { reply.resolve(nlohmann::json(local_addresses())); }

}  // namespace tvl::lan
