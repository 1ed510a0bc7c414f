#include "lan/hub_connection.hpp"

#include "lan/connection_loop.hpp"
#include "lan/frame_format.hpp"
#include "lan/handshake_slots.hpp"
#include "lan/host_frames.hpp"
#include "lan/hub_handshake.hpp"
#include "lan/peer_ip_text.hpp"
#include "lan/room.hpp"
#include "platform/task.hpp"
#include "platform/tcp_unsent_limit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <optional>
#include <sstream>
#include <string_view>

namespace tvl::lan {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// What may wait unsent in a hub socket's send buffer. Nothing waits there while the peer keeps up; for
// a peer that reads slowly, what it has not taken stays in its queue, bounded and counted, instead of
// in a send buffer that the system grows to megabytes, ahead of every other player's next message.
constexpr std::size_t MAX_UNSENT_BYTES = 16'384;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(no_throw);
}

std::string wire_text(const websocket::response_type& response) {
    std::ostringstream text;
    text << response;
    return std::move(text).str();
}

// Reads the upgrade request and answers it, with check_hub_request deciding on every valid upgrade.
// True when a WebSocket connection was opened; the role tells whether the check admitted it.
asio::awaitable<bool> handshake(HubWebSocket& socket, Room& room, const std::string& peer_text, HubRole& role) {
    HubStream& stream = socket.next_layer();
    boost::beast::flat_buffer buffer;
    websocket::request_type request;
    if (const auto [error, read] = co_await http::async_read(stream, buffer, request, no_throw); error) {
        co_return false;
    }
    // A client that did not wait for the answer may have sent its first frames with the request.
    stream.keep_early_bytes(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    // The server prepares its answer only for a valid upgrade request (status 101); its other answers
    // are refusals of its own. The answer goes out as decided here: the server would add a field of its
    // own after the decorator.
    socket.set_option(websocket::stream_base::decorator([&](websocket::response_type& response) {
        if (response.result() == http::status::switching_protocols) {
            response = check_hub_request(request, std::move(response), room, peer_text, role);
        }
        stream.begin_answer(wire_text(response));
    }));
    const auto [error] = co_await socket.async_accept(request, no_throw);
    stream.end_answer();
    // The check's references end with this call.
    socket.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    co_return !error;
}

// The handshake, unless it runs out of time or gives way to a newer one first.
asio::awaitable<bool> handshake_within_limit(HubWebSocket& socket, Room& room, const std::string& peer_text,
                                             HubRole& role, const HandshakeSlot& slot) {
    const auto outcome = co_await (handshake(socket, room, peer_text, role) || sleep_for(HANDSHAKE_TIMEOUT) ||
                                   slot.given_way());
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

asio::awaitable<void> refuse_registration(HubWebSocket& socket) {
    co_await close_within(socket.next_layer(), host_left_close(), CLOSE_WAIT);
}

asio::awaitable<void> serve_host(HubWebSocket& socket, const std::shared_ptr<Room>& room) {
    auto [sender, receiver] = make_outgoing_queue();
    std::optional<std::uint64_t> generation;
    {
        const auto state = room->room_state.lock();
        state->host_claimed = false;
        if (state->open) {
            generation = ++state->host_generation;
            state->host = HostRegistration{*generation, std::move(sender)};
        }
    }
    if (!generation) {
        co_await refuse_registration(socket);
        co_return;
    }
    co_await connection_loop(socket.next_layer(), std::move(receiver), {},
                             [&room](MessageKind kind, std::string message) {
                                 if (kind == MessageKind::binary) {
                                     route_host_frame(*room, std::make_shared<const std::string>(std::move(message)));
                                 } else {
                                     update_beacon_info(*room, message);
                                 }
                             });
    const auto state = room->room_state.lock();
    if (state->host && state->host->host_id == *generation) {
        state->host.reset();
        state->beacon_info.reset();
        for (const auto& [client_id, queue] : state->clients) {
            queue.put(host_left_close());
        }
    }
}

// The next client id that no connected client holds; ids wrap after 2^32 registrations.
std::uint32_t take_client_id(RoomState& state) {
    std::uint32_t id = state.next_client_id++;
    while (state.clients.contains(id)) {
        id = state.next_client_id++;
    }
    return id;
}

asio::awaitable<void> serve_client(HubWebSocket& socket, const std::shared_ptr<Room>& room,
                                   const std::string& peer_text) {
    auto [sender, receiver] = make_outgoing_queue();
    std::optional<std::uint32_t> client_id;
    {
        const auto state = room->room_state.lock();
        --state->pending;
        if (state->open && state->host) {
            client_id = take_client_id(*state);
            state->clients.emplace(*client_id, std::move(sender));
        }
    }
    if (!client_id) {
        co_await refuse_registration(socket);
        co_return;
    }
    const std::uint32_t id = *client_id;
    send_to_host(*room, client_event(ClientEvent::client_joined, id, peer_text));
    // A player's reading pauses while too much of what it sent waits for the host page.
    const auto backlog = std::make_shared<SenderBacklog>(MAX_BACKLOG_BYTES);
    const ConnectionOptions options{.keepalive = true, .headroom = CLIENT_EVENT_HEADER_BYTES, .backlog = backlog};
    co_await connection_loop(socket.next_layer(), std::move(receiver), options,
                             [&room, id, &backlog](MessageKind kind, std::string buffer) {
                                 const ClientEvent event = kind == MessageKind::binary ? ClientEvent::client_binary
                                                                                       : ClientEvent::client_text;
                                 write_client_event_header(buffer, event, id);
                                 send_to_host(*room, std::move(buffer), backlog);
                             });
    bool was_registered = false;
    {
        const auto state = room->room_state.lock();
        was_registered = state->clients.erase(id) > 0;
    }
    if (was_registered) {
        send_to_host(*room, client_event(ClientEvent::client_left, id));
    }
}

void undo_reservation(Room& room, HubRole role) {
    const auto state = room.room_state.lock();
    if (role == HubRole::host) {
        state->host_claimed = false;
    } else {
        --state->pending;
    }
}

}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::shared_ptr<Room> room) {
    const auto handshakes = std::make_shared<HandshakeSlots>(HANDSHAKES_PER_ADDRESS, HANDSHAKES_IN_ALL);
    for (;;) {
        asio::ip::tcp::socket stream(listener.get_executor());
        asio::ip::tcp::endpoint peer;
        const auto [error] = co_await listener.async_accept(stream, peer, no_throw);
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            co_return;
        }
        if (error) {
            co_await sleep_for(ACCEPT_ERROR_PAUSE);
            continue;
        }
        // Over its address's bound the connection ends here, so that half-open connections hold no
        // descriptors; over the bound in all, the handshake that has waited longest ends instead.
        std::optional<HandshakeSlot> slot = handshakes->take(peer.address());
        if (!slot) {
            continue;
        }
        platform::spawn_task(hub_connection(std::move(stream), peer, std::move(*slot), room));
    }
}

asio::awaitable<void> hub_connection(asio::ip::tcp::socket stream, asio::ip::tcp::endpoint peer,
                                     HandshakeSlot handshake_slot, std::shared_ptr<Room> room) {
    boost::system::error_code ignored;
    stream.set_option(asio::ip::tcp::no_delay(true), ignored);
    platform::limit_unsent_bytes(stream, MAX_UNSENT_BYTES);
    const std::string peer_text = peer_ip_text(peer.address());
    HubRole role = HubRole::none;
    HubWebSocket socket(std::move(stream));
    const bool opened = co_await handshake_within_limit(socket, *room, peer_text, role, handshake_slot);
    {  // The handshake is over: its slot is given back.
        const HandshakeSlot done = std::move(handshake_slot);
    }
    if (role == HubRole::none) {
        co_return;
    }
    if (!opened) {
        undo_reservation(*room, role);
        co_return;
    }
    if (role == HubRole::host) {
        co_await serve_host(socket, room);
    } else {
        co_await serve_client(socket, room, peer_text);
    }
}

}  // namespace tvl::lan
