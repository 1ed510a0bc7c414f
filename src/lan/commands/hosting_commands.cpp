/*
 * Starts and stops a hosted LAN game. Starting binds a hub listener on the first usable port of a
 * fixed range and opens the beacon socket. It then makes a room with a random hexadecimal token
 * and spawns an accept loop and a beacon loop that share the room. Hosting keeps both task handles
 * together with the room. The hosting lock in Lan is held across the whole of a start or a stop,
 * so the two never overlap, and a second start answers the room already hosted.
 */
#include "lan/commands/hosting_commands.hpp"

#include "lan/commands/error_text.hpp"
#include "lan/discovery/local_addresses.hpp"
#include "lan/hosting/beacon.hpp"
#include "lan/hosting/hub_connection.hpp"
#include "lan/hosting/room.hpp"
#include "log/log.hpp"
#include "platform/async_runtime_asio.hpp"
#include "platform/random_bytes.hpp"
#include "platform/tcp_listener.hpp"

#include <fmt/format.h>

#include <array>
#include <variant>

namespace tvl::lan {

namespace asio = boost::asio;

namespace {

// Connections the listener queues before the accept loop takes them.
constexpr int LISTEN_BACKLOG = 128;

struct HubListener {
    asio::ip::tcp::acceptor listener;
    std::uint16_t port;
};

// The first port of the hub's range that binds. Ports taken by another program (address in use) or
// closed to this one (permission denied) are passed over; any other error ends the search at once.
boost::system::result<HubListener> bind_hub_listener() {
    boost::system::error_code last_error;
    for (std::uint16_t offset = 0; offset < HUB_PORT_COUNT; ++offset) {
        // Ports 41730 to 41739; the cast is needed because uint16_t addition promotes to int.
        const auto port = static_cast<std::uint16_t>(HUB_FIRST_PORT + offset);
        auto listener = platform::open_ipv4_tcp_listener(platform::runtime_executor(), port, LISTEN_BACKLOG);
        if (listener) {
            return HubListener{std::move(*listener), port};
        }
        last_error = listener.error();
        if (last_error != boost::system::errc::address_in_use && last_error != boost::system::errc::permission_denied) {
            return last_error;
        }
    }
    // Reached only when all HUB_PORT_COUNT ports were in use or refused; the last of those errors
    // is returned.
    return last_error;
}

// A new hosted game with its two tasks running, or the text of what failed.
std::variant<Hosting, std::string> start_hosting() {
    auto hub = bind_hub_listener();
    if (!hub) {
        return error_text(hub.error());
    }
    // An early return from here on destroys the hub result along with its bound acceptor.
    auto beacon_socket = open_beacon_socket();
    if (!beacon_socket) {
        return error_text(beacon_socket.error());
    }
    RoomState state = new_room();
    state.open = true;
    std::optional<std::string> token = new_token();
    // Without random bytes there is no token, and the command fails with this fixed text.
    if (!token) {
        return std::string("unexpected situation");
    }
    auto room = std::make_shared<Room>(std::move(*token), std::move(*beacon_socket), std::move(state), hub->port);
    platform::TaskHandle accepting = platform::spawn_task(accept_loop(std::move(hub->listener), room));
    platform::TaskHandle beaconing = platform::spawn_task(beacon_loop(room));
    return Hosting({std::move(accepting), std::move(beaconing)}, std::move(room));
}

}  // namespace

void hex_encode(std::span<const std::uint8_t> bytes, std::string& text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        // High half first: byte 0xa7 appends "a7", and 16 bytes give 32 characters.
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0F]);
    }
}

std::optional<std::string> new_token() {
    std::array<std::uint8_t, TOKEN_BYTES> bytes{};
    if (!platform::fill_random_bytes(bytes)) {
        return std::nullopt;
    }
    std::string token;
    hex_encode(bytes, token);
    return token;
}

nlohmann::ordered_json hosting_result_json(HostingResult result) {
    nlohmann::ordered_json answer;
    answer["port"] = result.port;
    answer["token"] = std::move(result.token);
    answer["addresses"] = std::move(result.addresses);
    return answer;
}

asio::awaitable<void> lan_host_start(Lan& lan, shell::CommandReply reply) {
    std::optional<HostingResult> result;
    std::string failure;
    {
        // Waiting on the lock means a stop in progress finishes before this start looks at the
        // slot.
        const auto hosting = co_await lan.hosting.lock();
        if (!*hosting) {
            std::variant<Hosting, std::string> started = start_hosting();
            if (auto* error = std::get_if<std::string>(&started)) {
                failure = std::move(*error);
                log::append_log(fmt::format("lan: can't host: {}", failure));
            } else {
                hosting->emplace(std::move(std::get<Hosting>(started)));
                log::append_log(fmt::format("lan: hosting on port {}", (*hosting)->room->port));
            }
        }
        if (*hosting) {
            const Room& room = *(*hosting)->room;
            // Answered from the slot whether the game was just started or already hosted; the
            // local addresses are read anew on each call.
            result = HostingResult{room.port, room.token, local_addresses()};
        }
    }
    if (result) {
        reply.resolve(hosting_result_json(std::move(*result)));
    } else {
        reply.reject(fmt::format("The LAN game could not start: {}", failure));
    }
}

asio::awaitable<void> lan_host_stop(Lan& lan, shell::CommandReply reply) {
    {
        const auto slot = co_await lan.hosting.lock();
        if (*slot) {
            {
                // The Hosting is moved out and the slot reset before shutting down, so the slot is
                // already empty; the inner block destroys it only after both tasks have ended.
                const Hosting hosting = std::move(**slot);
                slot->reset();
                shutdown_hosting(hosting);
                for (const platform::TaskHandle& task : hosting.tasks) {
                    // Both tasks are awaited while the hosting lock is still held, so a new start
                    // waits until the old tasks have ended.
                    co_await task.wait();
                }
            }
            log::append_log("lan: stopped hosting");
        }
    }
    // Answers null whether or not a game was hosted.
    reply.resolve(nullptr);
}

}  // namespace tvl::lan
