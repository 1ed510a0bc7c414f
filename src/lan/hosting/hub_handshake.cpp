/*
 * Decides during the WebSocket handshake whether a hub connection is admitted. hub_decision splits
 * the target at its first '?', matches the path and reserves the matching place in the room. For
 * /hub it first checks that the peer text starts with "127." and that the query carries the room's
 * token. check_hub_request passes the prepared 101 response through on admission and otherwise
 * builds a bare refusal, so the reservation reaches the caller's `place` only when the connection
 * is admitted.
 */
#include "lan/hosting/hub_handshake.hpp"

#include "text/percent_decoding.hpp"
#include "text/utf8_text.hpp"

namespace tvl::lan {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// Whether the query's first piece whose decoded key is "token" carries the room's token.
bool query_has_token(std::string_view query, std::string_view token) {
    // Walks the pieces between '&' signs; only the first piece whose decoded key is "token"
    // decides, and later ones are never read. For "a=1&token=x%20y", piece "a=1" is skipped, the
    // prefix "a=1&" is removed, and "x%20y" decodes to "x y".
    for (;;) {
        const std::size_t end = query.find('&');
        const std::string_view piece = query.substr(0, end);
        const std::size_t equals = piece.find('=');
        if (decode_query_component(piece.substr(0, equals)) == "token") {
            // A key with no '=' counts as having an empty value.
            const std::string_view value = equals == std::string_view::npos ? "" : piece.substr(equals + 1);
            return decode_query_component(value) == token;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        query.remove_prefix(end + 1);
    }
}

http::status hub_decision(std::string_view target, Room& room, std::string_view peer_text, RoomReservation& place) {
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (path == "/hub") {
        // These checks come before reserve_host, so a forbidden request never touches the room
        // state; a target without '?' is refused without parsing any query.
        if (!peer_text.starts_with("127.") || question == std::string_view::npos ||
            !query_has_token(target.substr(question + 1), room.token)) {
            return http::status::forbidden;
        }
        RoomReservation host = room.reserve_host();
        // An empty reservation means the room is closed, already has a host page, or has one in
        // its handshake.
        if (host.role() == HubRole::none) {
            return http::status::conflict;
        }
        // Move-assigning gives back whatever `place` held before, so only the new reservation is
        // kept.
        place = std::move(host);
        return http::status::switching_protocols;
    }
    if (path == "/net") {
        RoomReservation player = room.reserve_player();
        if (player.role() == HubRole::none) {
            return http::status::service_unavailable;
        }
        place = std::move(player);
        return http::status::switching_protocols;
    }
    return http::status::not_found;
}

}  // namespace

websocket::response_type check_hub_request(const websocket::request_type& request, websocket::response_type prepared,
                                           Room& room, std::string_view peer_text, RoomReservation& place) {
    const http::status status = hub_decision(request.target(), room, peer_text, place);
    if (status == http::status::switching_protocols) {
        return prepared;
    }
    // The refusal keeps the request's HTTP version.
    websocket::response_type refusal(status, request.version());
    refusal.set(http::field::connection, "close");
    refusal.set(http::field::content_length, "0");
    return refusal;
}

std::string decode_query_component(std::string_view component) {
    return text::utf8_lossy(text::percent_decode(component, text::PlusSign::space));
}

}  // namespace tvl::lan
