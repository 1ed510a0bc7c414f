// The hub's handshake check and its query decoding: the first byte picks the peer, the rest of the
// first line is the request target.
#include "lan/hosting/hub_handshake.hpp"
#include "lan/hosting/room.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    using namespace tvl::lan;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    decode_query_component(input);
    if (input.empty()) {
        return 0;
    }
    const std::string_view rest = input.substr(1);
    const std::string_view target = rest.substr(0, rest.find('\n'));
    RoomState state = new_room();
    state.open = (input[0] & 2) == 0;
    Room room(std::string(32, 'a'), boost::asio::ip::udp::socket(tvl::platform::runtime_executor()),
              std::move(state), 41730);
    boost::beast::websocket::request_type request(http::verb::get, target, 11);
    boost::beast::websocket::response_type prepared(http::status::switching_protocols, 11);
    RoomReservation place;  // after the room: it gives its place back to the room when it goes
    const auto response = check_hub_request(request, prepared, room, (input[0] & 1) ? "127.0.0.1" : "10.0.0.2", place);
    const bool admitted = response.result() == http::status::switching_protocols;
    if (admitted != (place.role() != HubRole::none)) {
        __builtin_trap();  // admitted without a role, or a role without admission
    }
    return 0;
}
