#include "lan/hosting/hub_connection.hpp"

#include "lan/discovery/peer_ip_text.hpp"
#include "lan/hosting/handshake_slots.hpp"
#include "lan/hosting/host_protocol.hpp"
#include "lan/hosting/hub_handshake.hpp"
#include "lan/hosting/room.hpp"
#include "lan/websocket/connection_loop.hpp"
#include "lan/websocket/frame_format.hpp"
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
// True when a WebSocket connection was opened; the place tells whether the check admitted it.
asio::awaitable<bool> handshake(HubWebSocket& socket, Room& room, const std::string& peer_text,
                                RoomReservation& place) {
    HubStream& stream = socket.next_layer();
    boost::beast::flat_buffer buffer;
    websocket::request_type request;
    if (const auto [error, read] = co_await http::async_read(stream, buffer, request, no_throw); error) {
        co_return false;
    }
    // A peer that did not wait for the answer may have sent its first frames with the request.
    stream.keep_early_bytes(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    // The server prepares its answer only for a valid upgrade request (status 101); its other answers
    // are refusals of its own. The answer goes out as decided here: the server would add a field of its
    // own after the decorator.
    socket.set_option(websocket::stream_base::decorator([&](websocket::response_type& response) {
        if (response.result() == http::status::switching_protocols) {
            response = check_hub_request(request, std::move(response), room, peer_text, place);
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
                                             RoomReservation& place, const HandshakeSlot& slot) {
    const auto outcome = co_await (handshake(socket, room, peer_text, place) || sleep_for(HANDSHAKE_TIMEOUT) ||
                                   slot.given_way());
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

asio::awaitable<void> refuse_registration(HubWebSocket& socket) {
    co_await close_within(socket.next_layer(), host_left_close(), CLOSE_WAIT);
}

asio::awaitable<void> serve_host(HubWebSocket& socket, const std::shared_ptr<Room>& room, RoomReservation place) {
    auto [sender, receiver] = make_send_queue();
    const std::optional<std::uint64_t> host_id = room->register_host(std::move(place), std::move(sender));
    if (!host_id) {
        co_await refuse_registration(socket);
        co_return;
    }
    co_await connection_loop(socket.next_layer(), std::move(receiver), {},
                             [&room](MessageKind kind, std::string message) {
                                 if (kind == MessageKind::binary) {
                                     route_host_message(*room, std::make_shared<const std::string>(std::move(message)));
                                 } else {
                                     update_beacon_info(*room, message);
                                 }
                             });
    room->unregister_host(*host_id);
}

asio::awaitable<void> serve_player(HubWebSocket& socket, const std::shared_ptr<Room>& room,
                                   const std::string& peer_text, RoomReservation place) {
    auto [sender, receiver] = make_send_queue();
    const std::optional<std::uint32_t> player_id = room->join(std::move(place), std::move(sender));
    if (!player_id) {
        co_await refuse_registration(socket);
        co_return;
    }
    const std::uint32_t id = *player_id;
    room->send_to_host(player_event(PlayerEvent::player_joined, id, peer_text));
    // A player's reading pauses while too much of what it sent waits for the host page.
    const auto backlog = std::make_shared<SenderBacklog>(MAX_BACKLOG_BYTES);
    const ConnectionOptions options{.keepalive = true, .headroom = PLAYER_EVENT_HEADER_BYTES, .backlog = backlog};
    co_await connection_loop(socket.next_layer(), std::move(receiver), options,
                             [&room, id, &backlog](MessageKind kind, std::string buffer) {
                                 const PlayerEvent event = kind == MessageKind::binary ? PlayerEvent::player_binary
                                                                                       : PlayerEvent::player_text;
                                 write_player_event_header(buffer, event, id);
                                 room->send_to_host(std::move(buffer), backlog);
                             });
    if (room->leave(id)) {
        room->send_to_host(player_event(PlayerEvent::player_left, id));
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
    RoomReservation place;
    HubWebSocket socket(std::move(stream));
    const bool opened = co_await handshake_within_limit(socket, *room, peer_text, place, handshake_slot);
    {  // The handshake is over: its slot is given back.
        const HandshakeSlot done = std::move(handshake_slot);
    }
    // A place the check reserved for a handshake that failed is given back as the connection ends.
    if (!opened) {
        co_return;
    }
    if (place.role() == HubRole::host) {
        co_await serve_host(socket, room, std::move(place));
    } else if (place.role() == HubRole::player) {
        co_await serve_player(socket, room, peer_text, std::move(place));
    }
}

}  // namespace tvl::lan
