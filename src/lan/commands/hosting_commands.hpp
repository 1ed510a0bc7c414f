#pragma once

#include "lan/commands/lan_state.hpp"
#include "shell/command.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvl::lan {

// The hub takes the first of HUB_PORT_COUNT ports from HUB_FIRST_PORT that binds.
inline constexpr std::uint16_t HUB_FIRST_PORT = 41730;
inline constexpr std::uint16_t HUB_PORT_COUNT = 10;
// Random bytes in a room's token.
inline constexpr std::size_t TOKEN_BYTES = 16;

// The answer of a successful lan_host_start.
struct HostingResult {
    std::uint16_t port;
    std::string token;
    std::vector<std::string> addresses;
};

// Appends each byte's two lower-case hexadecimal digits to the text.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& text);

// A new room token: TOKEN_BYTES random bytes from the system as lower-case hexadecimal; empty when the
// system gives no random bytes.
std::optional<std::string> new_token();

// The answer as a JSON object with the keys port, token and addresses in this order.
nlohmann::ordered_json hosting_result_json(HostingResult result);

// The command lan_host_start: opens the hub, the beacon socket and a new room and starts its tasks, or
// answers the room already hosted; answers port, token and the local addresses, or fails with "The LAN
// game could not start: {}".
boost::asio::awaitable<void> lan_host_start(Lan& lan, shell::CommandReply reply);

// The command lan_host_stop: stops the hosted game, if any, waits for its tasks and answers null.
boost::asio::awaitable<void> lan_host_stop(Lan& lan, shell::CommandReply reply);

}  // namespace tvl::lan
