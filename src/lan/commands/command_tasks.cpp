#include "lan/commands/command_tasks.hpp"

#include "lan/commands/finder_commands.hpp"
#include "lan/commands/hosting_commands.hpp"
#include "lan/discovery/local_addresses.hpp"
#include "platform/task.hpp"

#include <functional>

namespace tvl::lan {
namespace {

// A command body that never waits, run as a task so that it stays off the caller's thread.
boost::asio::awaitable<void> run_command(std::function<void()> body) {
    body();
    co_return;
}

}  // namespace

void spawn_lan_games(Lan& lan, shell::CommandReply reply) {
    platform::spawn_task(run_command([&lan, reply] { lan_games(lan, reply); }));
}

void spawn_lan_stop_looking(Lan& lan, shell::CommandReply reply) {
    platform::spawn_task(run_command([&lan, reply] { lan_stop_looking(lan, reply); }));
}

void spawn_lan_addresses(shell::CommandReply reply) {
    platform::spawn_task(run_command([reply] { lan_addresses(reply); }));
}

void spawn_lan_host_start(Lan& lan, shell::CommandReply reply) {
    platform::spawn_task(lan_host_start(lan, std::move(reply)));
}

void spawn_lan_host_stop(Lan& lan, shell::CommandReply reply) {
    platform::spawn_task(lan_host_stop(lan, std::move(reply)));
}

}  // namespace tvl::lan
