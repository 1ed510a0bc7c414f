#pragma once

#include "lan/discovery/parse_beacon.hpp"
#include "platform/guarded.hpp"
#include "platform/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tvl::lan {

// How long a game stays listed after its last beacon.
inline constexpr std::chrono::seconds GAME_EXPIRY{4};
// Larger than any UDP payload over IPv4, so no datagram arrives cut short.
inline constexpr std::size_t FINDER_BUFFER_BYTES = 65'536;
inline constexpr std::chrono::milliseconds FINDER_RETRY_PAUSE{50};
// The most games listed at once. A LAN hosts a handful of rooms; without a bound, forged beacons from
// ever new source ports or addresses would grow the list without end.
inline constexpr std::size_t MAX_LISTED_GAMES = 256;

// The latest accepted beacon of one game.
struct GameEntry {
    std::chrono::steady_clock::time_point last_seen;
    nlohmann::json info;
    // Beacons heard from the game while it has been listed.
    std::uint64_t heard = 1;
};

// Hashes keys with a seed drawn for each map: the keys come from the network, and a seed the sender
// cannot know keeps it from predicting where its keys land.
class SeededKeyHash {
public:
    SeededKeyHash();
    std::size_t operator()(const std::string& key) const;

private:
    std::array<char, 16> seed_;
};

using GameMap = std::unordered_map<std::string, GameEntry, SeededKeyHash>;
using Games = platform::Guarded<GameMap>;

// A running finder. Destroying it aborts its finder_loop task, the only way that task ends.
struct Finder {
    Finder(std::shared_ptr<Games> games, platform::TaskHandle task, std::chrono::nanoseconds expiry)
        : games(std::move(games)), task(std::move(task)), expiry(expiry) {}
    Finder(Finder&&) noexcept = default;
    Finder& operator=(Finder&&) = delete;
    ~Finder() { task.abort(); }

    // Shared with the finder_loop task.
    std::shared_ptr<Games> games;
    platform::TaskHandle task;
    std::chrono::nanoseconds expiry;
};

// Listens for beacons on the port on every IPv4 interface (address reuse and broadcast allowed) and
// starts finder_loop; or the error of the socket step that failed, with nothing left open.
boost::system::result<Finder> start_finder(std::uint16_t port, std::chrono::nanoseconds expiry);

// The body of the finder task: stores every beacon the socket receives. Runs until aborted; a receive
// error is followed by a pause of FINDER_RETRY_PAUSE.
boost::asio::awaitable<void> finder_loop(boost::asio::ip::udp::socket socket, std::shared_ptr<Games> games,
                                         std::chrono::nanoseconds expiry);

// Stores the beacon as heard at `now`, replacing any entry under its key. A new game in a full list
// first makes room by expiring games older than `expiry`, then by dropping the least heard game (the
// oldest of those), so that a flood of one-off forged beacons cannot push out games heard again and again.
void store_game(GameMap& games, ParsedBeacon beacon, std::chrono::steady_clock::time_point now,
                std::chrono::nanoseconds expiry = GAME_EXPIRY);

// Removes the entries last heard more than `expiry` before `now`.
void expire_games(GameMap& games, std::chrono::nanoseconds expiry, std::chrono::steady_clock::time_point now);

// Expires the finder's games as of `now` and gives a copy of the remaining objects.
std::vector<nlohmann::json> list_games(const Finder& finder, std::chrono::steady_clock::time_point now);

}  // namespace tvl::lan
