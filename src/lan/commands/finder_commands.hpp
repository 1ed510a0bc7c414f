#pragma once

#include "lan/commands/lan_state.hpp"
#include "shell/command.hpp"

namespace tvl::lan {

// The command lan_games: starts the finder on BEACON_PORT if none runs, then answers the games heard
// within GAME_EXPIRY as a JSON array. Fails with "Can't listen for LAN games: {}" (and a log line) when
// the finder cannot start.
void lan_games(Lan& lan, const shell::CommandReply& reply);

// The command lan_stop_looking: stops the finder, if one runs, and answers null.
void lan_stop_looking(Lan& lan, const shell::CommandReply& reply);

}  // namespace tvl::lan
