#pragma once

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tvl::lan {

// The deepest nesting of arrays and objects a beacon may have, the outer object counting as the first.
inline constexpr int MAX_BEACON_NESTING = 127;

// A beacon accepted by the finder: its key in the games map ("{address}:{port}") and its object, with
// "address" set to the sender's address.
struct ParsedBeacon {
    std::string key;
    nlohmann::json info;
};

// Reads a datagram as a beacon; empty when it is none (too long, not one JSON object, "port" not a whole
// number, "tvl" not "lan", "v" not 1). The sender's port plays no part.
std::optional<ParsedBeacon> parse_beacon(std::string_view datagram, const boost::asio::ip::address& sender);

}  // namespace tvl::lan
