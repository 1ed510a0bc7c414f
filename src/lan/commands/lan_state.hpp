#pragma once

#include "lan/discovery/finder.hpp"
#include "lan/hosting/hosting.hpp"
#include "platform/async_mutex.hpp"
#include "platform/guarded.hpp"

#include <optional>

namespace tvl::lan {

// The one state of local-network play, registered with the window shell at start-up and lent to the
// LAN commands. Both slots start empty; no operation holds both locks.
struct Lan {
    // The hosted game; its lock is held by the start and stop of hosting, also across their waits.
    platform::AsyncGuarded<std::optional<Hosting>> hosting;
    // The running game finder; never held across a wait.
    platform::Guarded<std::optional<Finder>> finder;
};

}  // namespace tvl::lan
