#include "lan/hosting/beacon.hpp"

#include "platform/async_runtime_asio.hpp"
#include "platform/udp_socket.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tvl::lan {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using std::chrono::steady_clock;

std::optional<std::string> beacon_text(const nlohmann::json& beacon_info, std::uint16_t port) {
    // The fixed fields are set on a copy, so the room's stored information stays as the page sent
    // it.
    nlohmann::json beacon = beacon_info;
    beacon["tvl"] = "lan";
    beacon["v"] = 1u;
    beacon["port"] = port;
    std::string text;
    try {
        // dump throws on strings that are not valid UTF-8; such information yields no beacon.
        text = beacon.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (text.size() > MAX_BEACON_BYTES) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> current_beacon_text(Room& room) {
    const auto state = room.room_state.lock();
    if (!state->beacon_info || !state->open) {
        return std::nullopt;
    }
    return beacon_text(*state->beacon_info, room.port);
}

std::vector<ip::address_v4> beacon_targets(std::vector<Ipv4Interface> interfaces) {
    std::vector<ip::address_v4> targets{ip::address_v4::broadcast()};
    const std::vector<ip::address_v4> directed = broadcast_addresses(std::move(interfaces));
    targets.insert(targets.end(), directed.begin(), directed.end());
    return targets;
}

void send_beacon(Room& room) {
    const std::optional<std::string> text = current_beacon_text(room);
    if (!text) {
        return;
    }
    for (const ip::address_v4& target : beacon_targets(list_interfaces())) {
        boost::system::error_code ignored;
        // Errors are ignored per target; on the non-blocking socket, a full send buffer drops that
        // datagram instead of stalling the loop.
        room.beacon_socket.send_to(asio::buffer(*text), ip::udp::endpoint(target, room.beacon_port), 0, ignored);
    }
}

steady_clock::time_point next_beacon_tick(steady_clock::time_point due, steady_clock::time_point taken) {
    // Due at 10.000 s and taken at 10.003 s, the next tick is due at 11.000 s; taken at 10.050 s,
    // it is due at 11.050 s, so a late tick is not followed by an early one.
    return taken - due > BEACON_TICK_TOLERANCE ? taken + BEACON_INTERVAL : due + BEACON_INTERVAL;
}

asio::awaitable<void> beacon_loop(std::shared_ptr<Room> room) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The first expiry is now, so the first beacon goes out at once.
    steady_clock::time_point due = steady_clock::now();
    for (;;) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        const steady_clock::time_point taken = steady_clock::now();
        send_beacon(*room);
        due = next_beacon_tick(due, taken);
    }
}

boost::system::result<ip::udp::socket> open_beacon_socket() {
    boost::system::result<ip::udp::socket> opened = platform::open_ipv4_udp_socket(platform::runtime_executor());
    if (!opened) {
        return opened.error();
    }
    ip::udp::socket socket = std::move(*opened);
    boost::system::error_code error;
    socket.bind({ip::address_v4::any(), 0}, error);
    if (!error) {
        socket.set_option(asio::socket_base::broadcast(true), error);
    }
    if (!error) {
        socket.non_blocking(true, error);
    }
    if (error) {
        return error;
    }
    return socket;
}

}  // namespace tvl::lan
