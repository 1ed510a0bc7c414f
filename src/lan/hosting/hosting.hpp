#pragma once

#include "platform/task.hpp"

#include <array>
#include <memory>

namespace tvl::lan {

struct Room;

// A hosted game in progress. Releasing it stops it first (shutdown_hosting).
struct Hosting {
    Hosting(std::array<platform::TaskHandle, 2> tasks, std::shared_ptr<Room> room)
        : tasks(std::move(tasks)), room(std::move(room)) {}
    Hosting(Hosting&&) noexcept = default;
    // Assigning over a running hosting would drop it without stopping it.
    Hosting& operator=(Hosting&&) = delete;
    ~Hosting();

    // The accept loop's handle, then the beacon loop's.
    std::array<platform::TaskHandle, 2> tasks;
    std::shared_ptr<Room> room;
};

// Stops the hosting without waiting: aborts both tasks, closes the room, and tells every connection to
// close with 1001 "host left". Running it again on the same hosting changes nothing.
void shutdown_hosting(const Hosting& hosting);

}  // namespace tvl::lan
