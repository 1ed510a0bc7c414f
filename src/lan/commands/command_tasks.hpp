#pragma once

#include "lan/commands/lan_state.hpp"
#include "shell/command.hpp"

namespace tvl::lan {

// Start a LAN command as a task on the async runtime and return at once; the task answers the reply.
// For the command dispatcher on the main thread. The Lan must outlive the task (the registered one
// lives until the process ends).
void spawn_lan_games(Lan& lan, shell::CommandReply reply);
void spawn_lan_stop_looking(Lan& lan, shell::CommandReply reply);
void spawn_lan_addresses(shell::CommandReply reply);
void spawn_lan_host_start(Lan& lan, shell::CommandReply reply);
void spawn_lan_host_stop(Lan& lan, shell::CommandReply reply);

}  // namespace tvl::lan
