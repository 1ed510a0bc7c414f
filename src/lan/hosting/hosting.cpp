#include "lan/hosting/hosting.hpp"

#include "lan/hosting/room.hpp"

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
    hosting.room->close();
}

}  // namespace tvl::lan
