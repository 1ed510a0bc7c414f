#pragma once

#include "lan/discovery/ipv4_interfaces.hpp"
#include "shell/command.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::lan {

// The local address of the route to the public internet, found by connecting a UDP socket (which sends
// nothing); empty when there is no such route or a socket step fails.
std::optional<boost::asio::ip::address_v4> primary_address();

// Orders local addresses, lower first: 0 for the primary address of a physical adapter, 4 for other
// physical ones, 6 for virtual adapters; plus 1 when the address is not private. An adapter is virtual
// when its name has one of VIRTUAL_ADAPTER_WORDS, or when no device stands behind it: Linux names its
// bridges, tunnels and pairs (virbr0, wg0, veth*, podman0, zt*) with none of those words.
unsigned lan_address_rank(const Ipv4Interface& adapter, const std::optional<boost::asio::ip::address_v4>& primary);

// The addresses of the interfaces as dotted text, best first: link-local ones left out, then a stable
// sort by lan_address_rank.
std::vector<std::string> rank_local_addresses(const std::vector<Ipv4Interface>& interfaces,
                                              const std::optional<boost::asio::ip::address_v4>& primary);

// The machine's usable IPv4 addresses under which other machines can reach it, best first.
std::vector<std::string> local_addresses();

// The command lan_addresses: answers local_addresses as a JSON array of strings. Never fails.
void lan_addresses(const shell::CommandReply& reply);

}  // namespace tvl::lan
