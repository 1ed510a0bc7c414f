#include "lan/hosting.hpp"

#include "lan/frame_format.hpp"
#include "lan/room.hpp"

#include <utility>

namespace tvl::lan {

Hosting::~Hosting() {
    // A moved-from hosting has no room and nothing left to stop.
    if (room) {
        shutdown_hosting(*this);
    }
}

void shutdown_hosting(const Hosting& hosting) {
    for (const platform::TaskHandle& task : hosting.tasks) {
        task.abort();
    }
    auto state = hosting.room->room_state.lock();
    state->open = false;
    state->beacon_info.reset();
    // The senders leave the room here and are released at the end of this section.
    const auto clients = std::exchange(state->clients, {});
    for (const auto& [client_id, queue] : clients) {
        queue.put(host_left_close());
    }
    if (const auto host = std::exchange(state->host, std::nullopt)) {
        host->queue.put(host_left_close());
    }
}

}  // namespace tvl::lan
