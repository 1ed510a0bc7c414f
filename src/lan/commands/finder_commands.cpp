/*
 * Implements the two finder commands over the shared finder slot in Lan. One starts the finder on
 * demand and lists the games heard; the other empties the slot.
 */
#include "lan/commands/finder_commands.hpp"

#include "lan/commands/error_text.hpp"
#include "lan/discovery/beacon_protocol.hpp"
#include "log/log.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tvl::lan {

void lan_games(Lan& lan, const shell::CommandReply& reply) {
    std::optional<std::string> failure;
    std::vector<nlohmann::json> games;
    {
        const auto finder = lan.finder.lock();
        if (!*finder) {
            // Started on the first call and reused by later ones; a failed start leaves the slot
            // empty, so the next call tries again.
            boost::system::result<Finder> started = start_finder(BEACON_PORT, GAME_EXPIRY);
            if (started) {
                finder->emplace(std::move(*started));
            } else {
                failure = error_text(started.error());
                log::append_log(fmt::format("lan: finder: {}", *failure));
            }
        }
        if (*finder) {
            // Games are listed against the current time.
            games = list_games(**finder, std::chrono::steady_clock::now());
        }
    }
    if (failure) {
        reply.reject(fmt::format("Can't listen for LAN games: {}", *failure));
    } else {
        reply.resolve(nlohmann::json(games));
    }
}

void lan_stop_looking(Lan& lan, const shell::CommandReply& reply) {
    // Resetting an empty slot does nothing, so the command answers null either way.
    lan.finder.lock()->reset();
    reply.resolve(nullptr);
}

}  // namespace tvl::lan
