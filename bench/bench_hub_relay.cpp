// Messages per second and round-trip times through the hub, against the same relay protocol on Node's
// `ws` (bench/hub_relay_node.js) and against a plain TCP forwarder, all driven by one load generator in
// one run. Each player sends binary messages and waits for them to come back: player -> relay -> host
// page, which echoes each client_binary event as a send_binary command (the two share their layout) ->
// relay -> player. Through the forwarder the bytes go player -> forwarder -> echo -> forwarder -> player;
// the echo stands where the host page stands and is driven the same way.
//
// The relays run in a process of their own pinned to the first CPU, as the hub runs in the program
// beside the browser view; the generator's host page (or echo) and its players run on threads of their
// own pinned to the next CPUs, so the generator never competes with a relay for a core. Two loads per
// case:
//   - rate: each player keeps WINDOW messages in flight; messages per second that came back.
//   - latency: each player keeps one message in flight; p50 and p99 of the round trips.
// The CPU time the relays' process spends over a rate run, divided by the messages that came back, is
// the relay's cost per message (each one crosses the relay twice). A last case plays a game's load: 16
// players sending 60 messages of 200 bytes a second each; there the share of one core the relays'
// process keeps busy and the round trips count.
//
// The hub hosts, so the run takes a network namespace of its own (root needed): everything, beacons
// included, stays on its private loopback. Run it from a release build on a machine with at least five
// CPUs; it prints a table and ratios.

#include "lan/commands/command_tasks.hpp"
#include "lan/commands/lan_state.hpp"
#include "platform/async_runtime_asio.hpp"
#include "tests/support/command_outcome.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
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
// How long a client asks the hub again while the hub declines it for now (see awaited_after), and how
// long it lets the hub get on between two asks.
constexpr std::chrono::seconds ADMISSION_LIMIT = 10s;
constexpr auto ADMISSION_RETRY_PAUSE = 1ms;
constexpr std::uint16_t HUB_PORT = 41730;
constexpr std::uint16_t NODE_RELAY_PORT = 41800;
constexpr std::uint16_t FORWARDER_PORT = 41810;
constexpr std::uint16_t ECHO_PORT = 41811;
constexpr unsigned PLAYER_COUNTS[] = {1, 4, 16};
constexpr std::size_t MESSAGE_SIZES[] = {64, 16'384};
// A game's load: players, message size and time between two messages of a player.
constexpr unsigned GAME_PLAYERS = 16;
constexpr std::size_t GAME_MESSAGE_SIZE = 200;
constexpr auto GAME_SEND_INTERVAL = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / 60;
// Messages each player keeps in flight when the rate is measured.
constexpr unsigned WINDOW = 32;
// The generator's threads that carry the players; the host page or echo has one more.
constexpr unsigned PLAYER_THREADS = 3;
constexpr std::uint8_t CLIENT_BINARY = 3;
constexpr std::uint8_t CLIENT_LEFT = 4;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

void pin_to_cpu(unsigned cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % std::thread::hardware_concurrency(), &set);
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set); error != 0) {
        throw std::runtime_error(fmt::format("pinning a thread to CPU {} failed: error {}", cpu, error));
    }
}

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

// The Node relay as a child process, stopped when this goes. It inherits the caller's CPU.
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

// ---- The plain TCP forwarder: the relay's yardstick, on the relay's thread. ----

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

asio::awaitable<void> serve_forwarder() {
    tcp::acceptor listener(co_await asio::this_coro::executor, loopback(FORWARDER_PORT));
    for (;;) {
        tcp::socket client = co_await listener.async_accept(asio::use_awaitable);
        asio::co_spawn(listener.get_executor(), forward(std::move(client)), asio::detached);
    }
}

// ---- The load generator. ----

// The generator's threads: one for the host page (or echo), PLAYER_THREADS for the players, each with
// its own io_context and pinned to a CPU of its own after the relay's.
class GeneratorThreads {
public:
    GeneratorThreads() {
        for (unsigned i = 0; i <= PLAYER_THREADS; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
        }
    }

    asio::io_context& host_side() { return *contexts_[0]; }
    asio::io_context& player_side(unsigned player) { return *contexts_[1 + player % PLAYER_THREADS]; }

    // Runs every context on its thread until its work is done.
    void run() {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < contexts_.size(); ++i) {
            threads.emplace_back([this, i] {
                pin_to_cpu(1 + i);
                contexts_[i]->run();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

private:
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
};

struct Measured {
    double messages_per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::size_t messages = 0;
    // CPU time of the relays' process over the run; set by the caller, who knows the process.
    double relay_cpu_seconds = 0;

    double cpu_us_per_message() const { return relay_cpu_seconds * 1e6 / static_cast<double>(messages); }
    double cpu_share(Clock::duration run_time) const {
        return relay_cpu_seconds / std::chrono::duration<double>(run_time).count();
    }
};

// What one player saw: round trips in microseconds of messages sent before the end of the run.
struct PlayerRecord {
    std::vector<double> round_trips_us;
};

double percentile(const std::vector<double>& sorted_values, double fraction) {
    return sorted_values[std::min(sorted_values.size() - 1, static_cast<std::size_t>(fraction * sorted_values.size()))];
}

Measured summarise(const std::vector<PlayerRecord>& records, Clock::duration run_time) {
    std::vector<double> all;
    for (const PlayerRecord& record : records) {
        all.insert(all.end(), record.round_trips_us.begin(), record.round_trips_us.end());
    }
    if (all.empty()) {
        throw std::runtime_error("no message came back");
    }
    std::sort(all.begin(), all.end());
    return {static_cast<double>(all.size()) / std::chrono::duration<double>(run_time).count(), percentile(all, 0.5),
            percentile(all, 0.99), all.size()};
}

using WebSocket = websocket::stream<tcp::socket>;

// What a client waits for when the hub declines its upgrade with this status; none when the refusal is
// final. Between two rounds the hub says "not yet": the host page registers only after its 101 is out,
// so a player that comes at once may get 503, and a new host page gets 409 while the last round's is
// still leaving.
const char* awaited_after(boost::beast::http::status status) {
    switch (status) {
    case boost::beast::http::status::service_unavailable:
        return "the host page to register";
    case boost::beast::http::status::conflict:
        return "the last round's host page to leave";
    default:
        return nullptr;
    }
}

// A WebSocket connection to the relay on `port` whose handshake is done. While the hub declines it for
// now, it asks again, for ADMISSION_LIMIT at most.
WebSocket open_websocket(asio::io_context& context, std::uint16_t port, const std::string& target) {
    const auto deadline = Clock::now() + ADMISSION_LIMIT;
    for (;;) {
        WebSocket socket(context);
        socket.next_layer().connect(loopback(port));
        socket.next_layer().set_option(tcp::no_delay(true));
        websocket::response_type response;
        boost::system::error_code error;
        socket.handshake(response, "127.0.0.1", target, error);
        if (!error) {
            return socket;
        }
        const char* awaited = error == websocket::error::upgrade_declined ? awaited_after(response.result()) : nullptr;
        if (!awaited) {
            throw std::runtime_error(fmt::format("the WebSocket handshake for {} on port {} failed: {} (status {})",
                                                 target, port, error.message(), response.result_int()));
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error(fmt::format("{} on port {} was declined with {} for {} s while waiting for {}",
                                                 target, port, response.result_int(), ADMISSION_LIMIT.count(),
                                                 awaited));
        }
        std::this_thread::sleep_for(ADMISSION_RETRY_PAUSE);
    }
}

// A client of a WebSocket relay, a player or the host page: sends binary messages, receives whole ones.
class WebSocketClient {
public:
    WebSocketClient(asio::io_context& context, std::uint16_t port, const std::string& target)
        : socket_(open_websocket(context, port, target)) {
        socket_.binary(true);
        // Masked frames are written from this buffer: big enough for a whole message in one write.
        socket_.write_buffer_bytes(65'536);
    }

    asio::awaitable<void> send(const std::string& message) {
        co_await socket_.async_write(asio::buffer(message), asio::use_awaitable);
    }
    asio::awaitable<void> receive() {
        buffer_.clear();
        co_await socket_.async_read(buffer_, asio::use_awaitable);
    }
    asio::awaitable<void> finish() {
        co_await socket_.async_close(websocket::close_code::normal, asio::use_awaitable);
    }

    WebSocket& socket() { return socket_; }

private:
    WebSocket socket_;
    boost::beast::flat_buffer buffer_;
};

// A player's end of the forwarder: messages are byte runs of a known length.
class TcpPlayer {
public:
    TcpPlayer(asio::io_context& context, std::size_t size) : socket_(context), buffer_(size, '\0') {
        socket_.connect(loopback(FORWARDER_PORT));
        socket_.set_option(tcp::no_delay(true));
    }

    asio::awaitable<void> send(const std::string& message) {
        co_await asio::async_write(socket_, asio::buffer(message), asio::use_awaitable);
    }
    asio::awaitable<void> receive() {
        co_await asio::async_read(socket_, asio::buffer(buffer_), asio::use_awaitable);
    }
    asio::awaitable<void> finish() {
        socket_.shutdown(tcp::socket::shutdown_send);
        co_return;
    }

private:
    tcp::socket socket_;
    std::string buffer_;
};

using Signal = asio::experimental::channel<void(boost::system::error_code)>;

struct Load {
    unsigned players;
    std::size_t size;
    unsigned window;
    // Between two sends of a player at least this long; zero sends as fast as the window allows.
    Clock::duration interval = Clock::duration::zero();
};

// Keeps up to `load.window` messages in flight, one every `load.interval` at most, until `until`, then
// sends one last message and waits for it. The relays keep each player's messages in order, so the
// oldest send time belongs to the next message back.
template <class Player>
asio::awaitable<void> play(Player& player, const std::string& message, const Load& load, Clock::time_point until,
                           PlayerRecord& record) {
    const unsigned window = load.window;
    Signal credits(co_await asio::this_coro::executor, window);
    for (unsigned i = 0; i < window; ++i) {
        credits.try_send(boost::system::error_code{});
    }
    std::deque<Clock::time_point> sent;
    bool last_sent = false;
    auto write = [&]() -> asio::awaitable<void> {
        asio::steady_timer pace(co_await asio::this_coro::executor, Clock::now());
        while (!last_sent) {
            if (load.interval > Clock::duration::zero()) {
                co_await pace.async_wait(asio::use_awaitable);
                pace.expires_at(pace.expiry() + load.interval);
            }
            co_await credits.async_receive(asio::use_awaitable);
            const Clock::time_point now = Clock::now();
            sent.push_back(now);
            last_sent = now >= until;
            co_await player.send(message);
        }
    };
    auto read = [&]() -> asio::awaitable<void> {
        while (!last_sent || !sent.empty()) {
            co_await player.receive();
            if (sent.front() < until) {
                record.round_trips_us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - sent.front()).count());
            }
            sent.pop_front();
            credits.try_send(boost::system::error_code{});
        }
    };
    co_await (write() && read());
    co_await player.finish();
}

// The host page: echoes each client_binary event back as send_binary until every player has left.
// Reads and writes go on side by side, as a browser's would.
asio::awaitable<void> echo_host_page(WebSocket& page, unsigned players) {
    using Echoes = asio::experimental::channel<void(boost::system::error_code, std::string)>;
    Echoes echoes(co_await asio::this_coro::executor, players * WINDOW + 1);
    auto read = [&]() -> asio::awaitable<void> {
        boost::beast::flat_buffer buffer;
        for (unsigned left = 0; left < players;) {
            buffer.clear();
            co_await page.async_read(buffer, asio::use_awaitable);
            const auto* bytes = static_cast<const char*>(buffer.data().data());
            if (bytes[0] == CLIENT_BINARY) {
                co_await echoes.async_send(boost::system::error_code{}, std::string(bytes, buffer.size()),
                                           asio::use_awaitable);
            } else if (bytes[0] == CLIENT_LEFT) {
                ++left;
            }
        }
        echoes.close();
    };
    auto write = [&]() -> asio::awaitable<void> {
        for (;;) {
            std::tuple<boost::system::error_code, std::string> echo =
                co_await echoes.async_receive(asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(echo)) {
                co_return;
            }
            co_await page.async_write(asio::buffer(std::get<1>(echo)), asio::use_awaitable);
        }
    };
    co_await (read() && write());
    co_await page.async_close(websocket::close_code::normal, asio::use_awaitable);
}

asio::awaitable<void> echo(tcp::socket peer) {
    peer.set_option(tcp::no_delay(true));
    co_await pipe_bytes(peer, peer);
}

// The forwarder's far end: echoes what each player's upstream connection carries.
asio::awaitable<void> echo_upstreams(tcp::acceptor& acceptor, unsigned players) {
    for (unsigned i = 0; i < players; ++i) {
        tcp::socket upstream = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), echo(std::move(upstream)), asio::detached);
    }
}

// Collects the first failure of the generator's coroutines.
class Failures {
public:
    auto handler() {
        return [this](std::exception_ptr failure) {
            const std::lock_guard lock(mutex_);
            if (failure && !first_) {
                first_ = failure;
            }
        };
    }
    void rethrow() const {
        if (first_) {
            std::rethrow_exception(first_);
        }
    }

private:
    std::mutex mutex_;
    std::exception_ptr first_;
};

// Runs the players' loops and the host side, already spawned by the caller, to the end of the run.
template <class Player>
Measured drive(GeneratorThreads& threads, std::vector<std::unique_ptr<Player>>& players, const Load& load,
               Failures& failures) {
    const std::string message(load.size, 'm');
    std::vector<PlayerRecord> records(players.size());
    const Clock::time_point until = Clock::now() + RUN_TIME;
    for (unsigned i = 0; i < players.size(); ++i) {
        asio::co_spawn(threads.player_side(i), play(*players[i], message, load, until, records[i]),
                       failures.handler());
    }
    threads.run();
    failures.rethrow();
    return summarise(records, RUN_TIME);
}

Measured run_websocket_relay(std::uint16_t port, const std::string& token, const Load& load) {
    GeneratorThreads threads;
    Failures failures;
    WebSocketClient page(threads.host_side(), port, "/hub?token=" + token);
    std::vector<std::unique_ptr<WebSocketClient>> players;
    for (unsigned i = 0; i < load.players; ++i) {
        players.push_back(std::make_unique<WebSocketClient>(threads.player_side(i), port, "/net"));
    }
    asio::co_spawn(threads.host_side(), echo_host_page(page.socket(), load.players), failures.handler());
    return drive(threads, players, load, failures);
}

Measured run_forwarder(const Load& load) {
    GeneratorThreads threads;
    Failures failures;
    tcp::acceptor upstreams(threads.host_side(), loopback(ECHO_PORT));
    std::vector<std::unique_ptr<TcpPlayer>> players;
    for (unsigned i = 0; i < load.players; ++i) {
        players.push_back(std::make_unique<TcpPlayer>(threads.player_side(i), load.size));
    }
    asio::co_spawn(threads.host_side(), echo_upstreams(upstreams, load.players), failures.handler());
    return drive(threads, players, load, failures);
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

// The relays' process: the hub (its runtime threads), the forwarder on the hub's runtime and the Node
// relay, all pinned to CPU 0. Sends the hub's token through `channel`, then serves until the
// generator closes its end.
[[noreturn]] void serve_relays(int channel) {
    try {
        pin_to_cpu(0);
        asio::co_spawn(tvl::platform::runtime_executor(), serve_forwarder(), asio::detached);
        wait_for_listener(FORWARDER_PORT);
        const NodeRelay node_relay;
        tvl::lan::Lan lan;
        const std::string token = start_hub(lan) + "\n";
        if (::write(channel, token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
            throw std::runtime_error("the token could not be handed over");
        }
        char ignored;
        while (::read(channel, &ignored, 1) > 0) {
        }
    } catch (const std::exception& error) {
        fmt::print(stderr, "bench_hub_relay: relays: {}\n", error.what());
        std::_Exit(1);
    }
    std::_Exit(0);
}

// The relays in a process of their own, as they would be beside a real player, so that they share no
// kernel structures of a process with the generator. Forked before this process has any thread.
class RelayProcess {
public:
    RelayProcess() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::close(ends[0]);
            serve_relays(ends[1]);
        }
        ::close(ends[1]);
        channel_ = ends[0];
        char next;
        while (::read(channel_, &next, 1) == 1 && next != '\n') {
            token_ += next;
        }
        if (token_.empty()) {
            throw std::runtime_error("the relays did not start");
        }
    }
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;
    ~RelayProcess() {
        ::close(channel_);
        ::waitpid(pid_, nullptr, 0);
    }

    const std::string& hub_token() const { return token_; }

    // The CPU time, user and system, that the relays' process has used so far.
    double cpu_seconds() const {
        clockid_t clock;
        timespec used{};
        if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
            throw std::runtime_error("the relays' CPU time could not be read");
        }
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    }

    // Runs `run` and adds the CPU time the relays' process used meanwhile to what it measured.
    template <class Run>
    Measured with_cpu_time(Run&& run) const {
        const double before = cpu_seconds();
        Measured measured = run();
        measured.relay_cpu_seconds = cpu_seconds() - before;
        return measured;
    }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    std::string token_;
};

// The relays' CPU time is known for the hub and the forwarder, which share the relays' process; the
// Node relay runs in a process of its own.
void print(const char* name, const Measured& rate, const Measured& latency, bool cpu_known) {
    fmt::print("  {:<14} {:>9.0f} msg/s   p50 {:>8.1f} us   p99 {:>8.1f} us", name, rate.messages_per_second,
               latency.p50_us, latency.p99_us);
    if (cpu_known) {
        fmt::print("   cpu {:>6.2f} us/msg", rate.cpu_us_per_message());
    }
    fmt::print("\n");
}

// The game's load: round trips and the share of one core the relay keeps busy.
void print_game_load(const char* name, const Measured& measured, bool cpu_known) {
    fmt::print("  {:<14} {:>9.0f} msg/s   p50 {:>8.1f} us   p99 {:>8.1f} us", name, measured.messages_per_second,
               measured.p50_us, measured.p99_us);
    if (cpu_known) {
        fmt::print("   cpu {:>5.1f}% of a core", 100 * measured.cpu_share(RUN_TIME));
    }
    fmt::print("\n");
}

}  // namespace

int main() {
    try {
        enter_private_network();
        const RelayProcess relays;
        const std::string& token = relays.hub_token();

        fmt::print("rate: {} messages in flight per player; latency: one in flight\n", WINDOW);
        for (const std::size_t size : MESSAGE_SIZES) {
            for (const unsigned players : PLAYER_COUNTS) {
                fmt::print("{} player(s), {}-byte messages\n", players, size);
                const Load loaded{players, size, WINDOW};
                const Load single{players, size, 1};
                const Measured hub_rate =
                    relays.with_cpu_time([&] { return run_websocket_relay(HUB_PORT, token, loaded); });
                const Measured hub_latency = run_websocket_relay(HUB_PORT, token, single);
                const Measured node_rate = run_websocket_relay(NODE_RELAY_PORT, token, loaded);
                const Measured node_latency = run_websocket_relay(NODE_RELAY_PORT, token, single);
                const Measured forwarder_rate = relays.with_cpu_time([&] { return run_forwarder(loaded); });
                const Measured forwarder_latency = run_forwarder(single);
                print("hub", hub_rate, hub_latency, true);
                print("node ws relay", node_rate, node_latency, false);
                print("tcp forwarder", forwarder_rate, forwarder_latency, true);
                fmt::print("  hub/node rate {:.2f}x   hub/forwarder rate {:.2f}x   hub/forwarder p99 {:.2f}x\n",
                           hub_rate.messages_per_second / node_rate.messages_per_second,
                           hub_rate.messages_per_second / forwarder_rate.messages_per_second,
                           hub_latency.p99_us / forwarder_latency.p99_us);
                fmt::print("  hub/forwarder cpu per message {:.2f}x\n",
                           hub_rate.cpu_us_per_message() / forwarder_rate.cpu_us_per_message());
            }
        }
        const Load game{GAME_PLAYERS, GAME_MESSAGE_SIZE, WINDOW, GAME_SEND_INTERVAL};
        fmt::print("game load: {} players, {} messages of {} bytes a second each\n", GAME_PLAYERS,
                   std::chrono::seconds(1) / GAME_SEND_INTERVAL, GAME_MESSAGE_SIZE);
        const Measured hub_game = relays.with_cpu_time([&] { return run_websocket_relay(HUB_PORT, token, game); });
        const Measured node_game = run_websocket_relay(NODE_RELAY_PORT, token, game);
        const Measured forwarder_game = relays.with_cpu_time([&] { return run_forwarder(game); });
        print_game_load("hub", hub_game, true);
        print_game_load("node ws relay", node_game, false);
        print_game_load("tcp forwarder", forwarder_game, true);
        fmt::print("  hub/forwarder p99 {:.2f}x\n", hub_game.p99_us / forwarder_game.p99_us);
    } catch (const std::exception& error) {
        fmt::print(stderr, "bench_hub_relay: {}\n", error.what());
        return 1;
    }
    return 0;
}
