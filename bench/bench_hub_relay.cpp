// Messages per second and round-trip times through the hub, against the same relay protocol on Node's
// `ws` (bench/hub_relay_node.js) and against a plain TCP forwarder, all driven by one load generator in
// one run. Each player sends a binary message and waits for it to come back: player -> relay -> host
// page, which echoes the client_binary event as a send_binary command (the two share their layout) ->
// relay -> player. Through the forwarder the bytes go player -> forwarder -> echo -> forwarder -> player.
//
// The hub hosts, so the run takes a network namespace of its own (root needed): everything, beacons
// included, stays on its private loopback. Run it from a release build; it prints a table and ratios.

#include "lan/command_tasks.hpp"
#include "lan/lan_state.hpp"
#include "platform/async_runtime_asio.hpp"
#include "tests/support/command_outcome.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr auto RUN_TIME = 2s;
constexpr auto START_LIMIT = 10s;
constexpr std::uint16_t NODE_RELAY_PORT = 41800;
constexpr std::uint16_t FORWARDER_PORT = 41810;
constexpr std::uint16_t ECHO_PORT = 41811;
constexpr unsigned PLAYER_COUNTS[] = {1, 4, 16};
constexpr std::size_t MESSAGE_SIZES[] = {64, 16'384};
constexpr std::uint8_t CLIENT_LEFT = 4;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Moves this process into a new network namespace with only its loopback up.
void enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        throw std::runtime_error("unshare(CLONE_NEWNET) failed: the benchmark needs root");
    }
    if (std::system("ip link set lo up") != 0) {
        throw std::runtime_error("ip link set lo up failed");
    }
}

void wait_for_listener(std::uint16_t port) {
    const auto deadline = Clock::now() + START_LIMIT;
    for (;;) {
        asio::io_context context;
        tcp::socket probe(context);
        boost::system::error_code error;
        probe.connect(loopback(port), error);
        if (!error) {
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error(fmt::format("nothing listens on port {}", port));
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The Node relay as a child process, stopped when this goes.
class NodeRelay {
public:
    NodeRelay() {
        setenv("NODE_PATH", "/usr/share/nodejs", 1);
        const std::string port = std::to_string(NODE_RELAY_PORT);
        const char* argv[] = {"node", TVL_NODE_RELAY, port.c_str(), nullptr};
        if (posix_spawnp(&pid_, "node", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("node could not be started");
        }
        wait_for_listener(NODE_RELAY_PORT);
    }
    NodeRelay(const NodeRelay&) = delete;
    NodeRelay& operator=(const NodeRelay&) = delete;
    ~NodeRelay() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

asio::awaitable<void> pipe_bytes(tcp::socket& from, tcp::socket& to) {
    std::vector<char> buffer(65'536);
    for (;;) {
        const auto [read_error, read] =
            co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (read_error) {
            break;
        }
        const auto [write_error, written] =
            co_await asio::async_write(to, asio::buffer(buffer.data(), read), asio::as_tuple(asio::use_awaitable));
        if (write_error) {
            break;
        }
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> forward(tcp::socket client) {
    tcp::socket upstream(client.get_executor());
    co_await upstream.async_connect(loopback(ECHO_PORT), asio::use_awaitable);
    client.set_option(tcp::no_delay(true));
    upstream.set_option(tcp::no_delay(true));
    co_await (pipe_bytes(client, upstream) && pipe_bytes(upstream, client));
}

asio::awaitable<void> echo(tcp::socket peer) {
    peer.set_option(tcp::no_delay(true));
    co_await pipe_bytes(peer, peer);
}

template <class Serve>
asio::awaitable<void> serve_forever(std::uint16_t port, Serve serve) {
    tcp::acceptor listener(co_await asio::this_coro::executor, loopback(port));
    for (;;) {
        tcp::socket peer = co_await listener.async_accept(asio::use_awaitable);
        asio::co_spawn(listener.get_executor(), serve(std::move(peer)), asio::detached);
    }
}

struct Measured {
    double messages_per_second;
    double p50_us;
    double p99_us;
};

double percentile(std::vector<double>& sorted_values, double fraction) {
    return sorted_values[std::min(sorted_values.size() - 1, static_cast<std::size_t>(fraction * sorted_values.size()))];
}

Measured summarise(std::vector<std::vector<double>> per_player, Clock::duration elapsed) {
    std::vector<double> all;
    for (const auto& times : per_player) {
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    if (all.empty()) {
        throw std::runtime_error("no message came back");
    }
    return {static_cast<double>(all.size()) / std::chrono::duration<double>(elapsed).count(), percentile(all, 0.5),
            percentile(all, 0.99)};
}

// One player's closed loop: send, wait for the same bytes back, until the end of the run.
template <class RoundTrip>
std::vector<double> play(Clock::time_point until, RoundTrip round_trip) {
    std::vector<double> times;
    while (Clock::now() < until) {
        const auto sent = Clock::now();
        round_trip();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return times;
}

using WebSocket = websocket::stream<tcp::socket>;

std::unique_ptr<WebSocket> open_websocket(asio::io_context& context, std::uint16_t port, const std::string& target) {
    auto socket = std::make_unique<WebSocket>(context);
    socket->next_layer().connect(loopback(port));
    socket->next_layer().set_option(tcp::no_delay(true));
    socket->handshake("127.0.0.1", target);
    socket->binary(true);
    return socket;
}

// The host page: echoes each client_binary event back as send_binary until every player has left.
void echo_host_page(WebSocket& page, unsigned players) {
    unsigned left = 0;
    boost::beast::flat_buffer buffer;
    while (left < players) {
        buffer.clear();
        page.read(buffer);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
        if (bytes[0] == CLIENT_LEFT) {
            ++left;
        } else if (bytes[0] == 3) {
            page.write(buffer.data());
        }
    }
}

Measured run_websocket_relay(std::uint16_t port, const std::string& token, unsigned players, std::size_t size) {
    asio::io_context context;
    auto page = open_websocket(context, port, "/hub?token=" + token);
    std::thread host_page([&page, players] { echo_host_page(*page, players); });
    std::vector<std::unique_ptr<WebSocket>> sockets;
    for (unsigned i = 0; i < players; ++i) {
        sockets.push_back(open_websocket(context, port, "/net"));
    }
    const std::string message(size, 'm');
    const auto started = Clock::now();
    std::vector<std::vector<double>> times(players);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < players; ++i) {
        threads.emplace_back([&, i] {
            boost::beast::flat_buffer buffer;
            times[i] = play(started + RUN_TIME, [&] {
                sockets[i]->write(asio::buffer(message));
                buffer.clear();
                sockets[i]->read(buffer);
            });
            sockets[i]->close(websocket::close_code::normal);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto elapsed = Clock::now() - started;
    host_page.join();
    return summarise(std::move(times), elapsed);
}

Measured run_forwarder(unsigned players, std::size_t size) {
    asio::io_context context;
    std::vector<tcp::socket> sockets;
    for (unsigned i = 0; i < players; ++i) {
        sockets.emplace_back(context).connect(loopback(FORWARDER_PORT));
        sockets.back().set_option(tcp::no_delay(true));
    }
    const std::string message(size, 'm');
    const auto started = Clock::now();
    std::vector<std::vector<double>> times(players);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < players; ++i) {
        threads.emplace_back([&, i] {
            std::string back(size, '\0');
            times[i] = play(started + RUN_TIME, [&] {
                asio::write(sockets[i], asio::buffer(message));
                asio::read(sockets[i], asio::buffer(back));
            });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return summarise(std::move(times), Clock::now() - started);
}

std::string start_hub(tvl::lan::Lan& lan) {
    tvl::test::AwaitedReply answer;
    tvl::lan::spawn_lan_host_start(lan, answer.reply());
    const tvl::shell::CommandOutcome started = answer.outcome();
    if (!started.ok) {
        throw std::runtime_error(started.error);
    }
    return started.value["token"];
}

void print(const char* name, const Measured& measured) {
    fmt::print("  {:<14} {:>12.0f} msg/s   p50 {:>8.1f} us   p99 {:>8.1f} us\n", name, measured.messages_per_second,
               measured.p50_us, measured.p99_us);
}

}  // namespace

int main() {
    try {
        enter_private_network();
        const auto executor = tvl::platform::runtime_executor();
        asio::co_spawn(executor, serve_forever(ECHO_PORT, echo), asio::detached);
        asio::co_spawn(executor, serve_forever(FORWARDER_PORT, forward), asio::detached);
        wait_for_listener(FORWARDER_PORT);
        const NodeRelay node_relay;
        tvl::lan::Lan lan;
        const std::string token = start_hub(lan);

        for (const std::size_t size : MESSAGE_SIZES) {
            for (const unsigned players : PLAYER_COUNTS) {
                fmt::print("{} player(s), {}-byte messages\n", players, size);
                const Measured hub = run_websocket_relay(41730, token, players, size);
                const Measured node = run_websocket_relay(NODE_RELAY_PORT, token, players, size);
                const Measured forwarder = run_forwarder(players, size);
                print("hub", hub);
                print("node ws relay", node);
                print("tcp forwarder", forwarder);
                fmt::print("  hub/node rate {:.2f}x   hub/forwarder rate {:.2f}x   hub/forwarder p99 {:.2f}x\n",
                           hub.messages_per_second / node.messages_per_second,
                           hub.messages_per_second / forwarder.messages_per_second, hub.p99_us / forwarder.p99_us);
            }
        }
    } catch (const std::exception& error) {
        fmt::print(stderr, "bench_hub_relay: {}\n", error.what());
        return 1;
    }
    return 0;
}
