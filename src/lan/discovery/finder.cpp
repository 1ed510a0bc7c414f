/*
 * Gathers game beacons heard over UDP into a bounded map shared between a spawned task and the
 * Finder that start_finder returns. The task receives datagrams, passes each to parse_beacon and
 * stores accepted ones with store_game under the map's lock. list_games takes the same lock,
 * expires stale entries and copies the rest. Entries age by last_seen against the expiry given to
 * start_finder.
 */
#include "lan/discovery/finder.hpp"

#include "platform/async_runtime_asio.hpp"
#include "platform/udp_socket.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <random>
#include <tuple>
#include <string_view>

namespace tvl::lan {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using std::chrono::steady_clock;

SeededKeyHash::SeededKeyHash() {
    std::random_device random;
    // The char conversion keeps only part of each random_device value; the seed stays fixed for
    // the hasher's life.
    for (char& byte : seed_) {
        byte = static_cast<char>(random());
    }
}

std::size_t SeededKeyHash::operator()(const std::string& key) const {
    // Prefixing the seed makes the hash depend on it as well as on the key.
    std::string seeded(seed_.begin(), seed_.end());
    seeded += key;
    return std::hash<std::string>{}(seeded);
}

boost::system::result<Finder> start_finder(std::uint16_t port, std::chrono::nanoseconds expiry) {
    boost::system::result<ip::udp::socket> opened = platform::open_ipv4_udp_socket(platform::runtime_executor());
    if (!opened) {
        return opened.error();
    }
    ip::udp::socket socket = std::move(*opened);
    boost::system::error_code error;
    // Each step runs only if all earlier ones succeeded; on error the socket is destroyed and so
    // closed.
    socket.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) {
        socket.set_option(asio::socket_base::broadcast(true), error);
    }
    if (!error) {
        socket.non_blocking(true, error);
    }
    if (!error) {
        socket.bind({ip::address_v4::any(), port}, error);
    }
    if (error) {
        return error;
    }
    auto games = std::make_shared<Games>();
    platform::TaskHandle task = platform::spawn_task(finder_loop(std::move(socket), games, expiry));
    return Finder(std::move(games), std::move(task), expiry);
}

asio::awaitable<void> finder_loop(ip::udp::socket socket, std::shared_ptr<Games> games, std::chrono::nanoseconds expiry) {
    std::vector<char> buffer(FINDER_BUFFER_BYTES);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        ip::udp::endpoint sender;
        const auto [error, size] = co_await socket.async_receive_from(
            asio::buffer(buffer), sender, asio::experimental::as_tuple(asio::use_awaitable));
        // Errors never end the loop; the pause keeps a lasting error from spinning it.
        if (error) {
            pause.expires_after(FINDER_RETRY_PAUSE);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        std::optional<ParsedBeacon> beacon = parse_beacon(std::string_view(buffer.data(), size), sender.address());
        if (beacon) {
            const auto locked = games->lock();
            store_game(*locked, std::move(*beacon), steady_clock::now(), expiry);
        }
    }
}

void store_game(GameMap& games, ParsedBeacon beacon, steady_clock::time_point now, std::chrono::nanoseconds expiry) {
    if (const auto known = games.find(beacon.key); known != games.end()) {
        // A known game gets its count plus one and the new info and time; no eviction runs.
        known->second = GameEntry{now, std::move(beacon.info), known->second.heard + 1};
        return;
    }
    if (games.size() >= MAX_LISTED_GAMES) {
        expire_games(games, expiry, now);
    }
    if (games.size() >= MAX_LISTED_GAMES) {
        // Fewest heard goes first, with ties going to the earliest last_seen: of A heard 3, B
        // heard 1 at t5 and C heard 1 at t2, C is erased.
        const auto least_heard = std::min_element(games.begin(), games.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.heard, a.second.last_seen) < std::tie(b.second.heard, b.second.last_seen);
        });
        games.erase(least_heard);
    }
    games.emplace(std::move(beacon.key), GameEntry{now, std::move(beacon.info)});
}

void expire_games(GameMap& games, std::chrono::nanoseconds expiry, steady_clock::time_point now) {
    std::erase_if(games, [&](const auto& entry) {
        // A last_seen after now counts as zero; an entry exactly expiry old is kept.
        const steady_clock::duration elapsed = now > entry.second.last_seen ? now - entry.second.last_seen
                                                                             : steady_clock::duration::zero();
        return elapsed > expiry;
    });
}

std::vector<nlohmann::json> list_games(const Finder& finder, steady_clock::time_point now) {
    const auto games = finder.games->lock();
    expire_games(*games, finder.expiry, now);
    std::vector<nlohmann::json> listed;
    listed.reserve(games->size());
    // The order is the unordered map's, so unspecified.
    for (const auto& [key, entry] : *games) {
        listed.push_back(entry.info);
    }
    return listed;
}

}  // namespace tvl::lan
