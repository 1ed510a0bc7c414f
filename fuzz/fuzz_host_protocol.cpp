// The host page's binary frames, routed in a room with a host and three players.
#include "lan/hosting/host_protocol.hpp"
#include "lan/hosting/room.hpp"
#include "platform/async_runtime_asio.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Builds an open room with a host and three players and routes the whole input to it as one host
// message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tvl::lan;
    RoomState state = new_room();
    state.open = true;
    // Ids 1 to 3 are taken by the players added below, so the next player id is 4.
    state.next_player_id = 4;
    // The receiving ends are held for the whole run, though nothing reads them.
    std::vector<SendQueueReceiver> receivers;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        auto [sender, receiver] = make_send_queue();
        state.players.emplace(id, sender);
        receivers.push_back(std::move(receiver));
    }
    auto [host_sender, host_receiver] = make_send_queue();
    // The host is registered as id 1 with a queue of its own.
    state.host = HostRegistration{1, host_sender};
    Room room(std::string(32, 'a'), boost::asio::ip::udp::socket(tvl::platform::runtime_executor()),
              std::move(state), 41730);
    // The whole input is one message, routed once.
    route_host_message(room, std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size));
    return 0;
}
