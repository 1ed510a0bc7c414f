#pragma once

#include "lan/discovery/ipv4_interfaces.hpp"
#include "lan/hosting/room.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::lan {

// The period of beacon_loop.
inline constexpr std::chrono::seconds BEACON_INTERVAL{1};

// A tick taken later than this after it was due moves the schedule instead of being made up.
inline constexpr std::chrono::milliseconds BEACON_TICK_TOLERANCE{5};

// The beacon datagram for the page's game information and the hub's port: compact JSON with every
// object's members in byte order of their names, "tvl" "lan", "v" 1 and "port" replacing the page's own.
// Empty when the text cannot be written or is longer than MAX_BEACON_BYTES (it is never cut short).
std::optional<std::string> beacon_text(const nlohmann::json& beacon_info, std::uint16_t port);

// The beacon the room announces now: empty while it has no game information or is closed.
std::optional<std::string> current_beacon_text(Room& room);

// Where one beacon goes: 255.255.255.255, then each interface's directed broadcast address.
std::vector<boost::asio::ip::address_v4> beacon_targets(std::vector<Ipv4Interface> interfaces);

// Sends the room's current beacon once to every target; a target whose send fails is skipped. The
// caller must not hold room_state.
void send_beacon(Room& room);

// When the beacon tick after the one due at `due` and taken at `taken` is due.
std::chrono::steady_clock::time_point next_beacon_tick(std::chrono::steady_clock::time_point due,
                                                       std::chrono::steady_clock::time_point taken);

// The body of the beacon task: a tick at once, then one per BEACON_INTERVAL, each calling send_beacon.
// Runs until aborted.
boost::asio::awaitable<void> beacon_loop(std::shared_ptr<Room> room);

// A socket for sending beacons: IPv4 UDP, bound to 0.0.0.0 on a port the system chooses, broadcast
// allowed, non-blocking; or the error of the step that failed.
boost::system::result<boost::asio::ip::udp::socket> open_beacon_socket();

}  // namespace tvl::lan
