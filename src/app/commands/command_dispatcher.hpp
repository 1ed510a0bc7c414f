#pragma once

#include "app/commands/host_commands.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

namespace tvl::app {

// The command handler given to the shell: runs the command the page called by its exact name and
// answers the call. False, with the call unanswered, for a name that is no command of the program.
bool dispatch_command(shell::App& app, shell::CommandCall call);

// The same dispatcher over other services than the system's.
shell::CommandHandler command_dispatcher(HostServices services);

}  // namespace tvl::app
