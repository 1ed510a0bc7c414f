// A small program that plays one LAN role inside a network namespace for the namespace tests, which
// start it with `ip netns exec`. It prints what it saw as one JSON document on standard output. Every
// role ends by itself within its time limit.

#include "lan/hosting/beacon.hpp"
#include "lan/commands/command_tasks.hpp"
#include "lan/discovery/ipv4_interfaces.hpp"
#include "lan/commands/lan_state.hpp"
#include "lan/hosting/room.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_dispatcher.hpp"
#include "platform/memory_adapter_factory.hpp"
#include "platform/async_runtime_asio.hpp"
#include "platform/task.hpp"
#include "platform/tcp_listener.hpp"
#include "shell/memory/call_command.hpp"
#include "shell/memory/memory_app.hpp"
#include "tests/support/command_outcome.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;
using namespace tvl;
using namespace std::chrono_literals;

constexpr auto POLL_PERIOD = 200ms;

json outcome_json(const shell::CommandOutcome& outcome) {
    return outcome.ok ? json{{"ok", true}, {"value", outcome.value}} : json{{"ok", false}, {"error", outcome.error}};
}

json call_lan_games(lan::Lan& lan) {
    test::AwaitedReply answer;
    lan::spawn_lan_games(lan, answer.reply());
    return outcome_json(answer.outcome());
}

json call_lan_stop_looking(lan::Lan& lan) {
    test::AwaitedReply answer;
    lan::spawn_lan_stop_looking(lan, answer.reply());
    return outcome_json(answer.outcome());
}

bool lists_port(const json& answer, int port) {
    if (!answer.value("ok", false)) {
        return false;
    }
    for (const json& game : answer.at("value")) {
        if (game.value("port", -1) == port) {
            return true;
        }
    }
    return false;
}

// Calls lan_games until a game with the port is listed or the time is up; the last answer.
json look_for_port(lan::Lan& lan, int port, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json answer = call_lan_games(lan);
    while (!lists_port(answer, port) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL_PERIOD);
        answer = call_lan_games(lan);
    }
    return answer;
}

// host <hub port> <game object> <stop file> <seconds>: announces a room with the game information and
// looks for games itself, until the stop file exists and its own finder has heard the room (its first
// beacon may go out before the finder listens), or the time is up; prints its last lan_games answer.
json host(const std::vector<std::string>& args) {
    const int port = std::stoi(args.at(0));
    boost::system::result<ip::udp::socket> socket = lan::open_beacon_socket();
    if (!socket) {
        return {{"error", socket.error().message()}};
    }
    lan::RoomState state = lan::new_room();
    state.open = true;
    state.beacon_info = json::parse(args.at(1));
    auto room = std::make_shared<lan::Room>(std::string(32, 'f'), std::move(*socket), std::move(state),
                                            static_cast<std::uint16_t>(port));
    const platform::TaskHandle beacons = platform::spawn_task(lan::beacon_loop(room));
    lan::Lan lan;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args.at(3)));
    json answer = call_lan_games(lan);
    while ((!std::filesystem::exists(args.at(2)) || !lists_port(answer, port)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL_PERIOD);
        answer = call_lan_games(lan);
    }
    beacons.abort();
    return answer;
}

// find <hub port> <seconds>: looks for games until one with the hub port is listed.
json find(const std::vector<std::string>& args) {
    lan::Lan lan;
    return look_for_port(lan, std::stoi(args.at(0)), std::chrono::seconds(std::stoi(args.at(1))));
}

// receive <address> <seconds>: one datagram to that local address on the beacon port.
json receive(const std::vector<std::string>& args) {
    ip::udp::socket socket(platform::runtime_executor(), ip::udp::v4());
    socket.set_option(ip::udp::socket::reuse_address(true));
    socket.bind({ip::make_address_v4(args.at(0)), lan::BEACON_PORT});
    socket.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args.at(1)));
    std::string buffer(65'536, '\0');
    while (std::chrono::steady_clock::now() < deadline) {
        ip::udp::endpoint sender;
        boost::system::error_code error;
        const std::size_t size = socket.receive_from(boost::asio::buffer(buffer), sender, 0, error);
        if (!error) {
            return {{"from", sender.address().to_string()}, {"text", buffer.substr(0, size)}};
        }
        std::this_thread::sleep_for(20ms);
    }
    return json::object();
}

// games-blocked: two lan_games calls while the beacon port is held by a socket without address reuse.
json games_blocked(const std::vector<std::string>&) {
    const ip::udp::socket holder(platform::runtime_executor(), {ip::address_v4::any(), lan::BEACON_PORT});
    lan::Lan lan;
    return json::array({call_lan_games(lan), call_lan_games(lan)});
}

// restart: hears a beacon sent to itself over loopback, stops looking, and looks again.
json restart(const std::vector<std::string>&) {
    lan::Lan lan;
    json result = {{"first", call_lan_games(lan)}};
    ip::udp::socket sender(platform::runtime_executor(), {ip::address_v4::loopback(), 0});
    const std::string beacon = R"({"name":"Hall","port":41733,"tvl":"lan","v":1})";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    json heard = call_lan_games(lan);
    while (!lists_port(heard, 41733) && std::chrono::steady_clock::now() < deadline) {
        sender.send_to(boost::asio::buffer(beacon), {ip::address_v4::loopback(), lan::BEACON_PORT});
        std::this_thread::sleep_for(POLL_PERIOD);
        heard = call_lan_games(lan);
    }
    result["heard"] = heard;
    result["stopped"] = call_lan_stop_looking(lan);
    result["after"] = call_lan_games(lan);
    return result;
}

// addresses: the lan_addresses answer and the usable interfaces with their broadcast addresses.
json addresses(const std::vector<std::string>&) {
    test::AwaitedReply answer;
    lan::spawn_lan_addresses(answer.reply());
    json interfaces = json::array();
    const std::vector<lan::Ipv4Interface> listed = lan::list_interfaces();
    const std::vector<ip::address_v4> broadcasts = lan::broadcast_addresses(listed);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        interfaces.push_back({{"name", listed[i].name},
                              {"address", listed[i].address.to_string()},
                              {"prefix_len", listed[i].prefix_len},
                              {"broadcast", broadcasts[i].to_string()},
                              {"virtual_device", listed[i].virtual_device}});
    }
    return {{"lan_addresses", outcome_json(answer.outcome())}, {"interfaces", interfaces}};
}

shell::CommandOutcome call_hosting_command(lan::Lan& lan, void (*spawn)(lan::Lan&, shell::CommandReply)) {
    test::AwaitedReply answer;
    spawn(lan, answer.reply());
    return answer.outcome(std::chrono::seconds(20));
}

// hub <result file> <stop file> <seconds> [held port...]: holds the ports with listeners of its own, starts
// hosting and writes the answer (with this process's id) to the result file, and asks again; once the
// stop file exists or the time is up, stops hosting and tries whether the hub's port still takes
// connections.
json run_hub(lan::Lan& lan, const std::vector<std::string>& args) {
    std::vector<ip::tcp::acceptor> held;
    for (std::size_t i = 3; i < args.size(); ++i) {
        auto listener = platform::open_ipv4_tcp_listener(platform::runtime_executor(),
                                                         static_cast<std::uint16_t>(std::stoi(args[i])), 1);
        held.push_back(std::move(listener.value()));
    }
    const shell::CommandOutcome started = call_hosting_command(lan, lan::spawn_lan_host_start);
    json result = {{"start", outcome_json(started)}};
    // The answer's keys in the order the page receives them.
    result["start"]["keys"] = json::array();
    for (const auto& [key, value] : started.value.items()) {
        result["start"]["keys"].push_back(key);
    }
    const std::filesystem::path result_file = args.at(0);
    json reported = result["start"];
    reported["pid"] = ::getpid();
    std::ofstream(result_file.string() + ".part") << reported.dump();
    std::filesystem::rename(result_file.string() + ".part", result_file);
    if (!result["start"]["ok"]) {
        return result;
    }
    result["again"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_start));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args.at(2)));
    while (!std::filesystem::exists(args.at(1)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL_PERIOD);
    }
    result["stop"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_stop));
    ip::tcp::socket probe(platform::runtime_executor());
    boost::system::error_code refused;
    const auto port = result["start"]["value"]["port"].get<std::uint16_t>();
    probe.connect({ip::address_v4::loopback(), port}, refused);
    result["listening_after_stop"] = !refused;
    result["stop_again"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_stop));
    return result;
}

// Holds the Lan's hosting slot, as a command still working on it would, until `released` is ready or
// 30 s have passed: a dispatcher that waited for the slot gets it back late, not never.
boost::asio::awaitable<void> hold_hosting(lan::Lan& lan, std::promise<void>& held, std::shared_future<void> released) {
    const auto slot = co_await lan.hosting.lock();
    held.set_value();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (released.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(10ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

// busy-host <scratch folder>: through the program's command dispatcher, a lan_host_start that has to
// wait for the hosting slot, and gpu_info and toggle_fullscreen called meanwhile; then the slot is let
// go and hosting is stopped again.
json busy_host(const std::vector<std::string>& args) {
    shell::MemoryApp app;
    auto lan = std::make_shared<lan::Lan>();
    app.manage_shared(lan);
    app.manage(app::AppState{{args.at(0), std::filesystem::path(args.at(0)) / "settings.json", "auto"}, {false}});
    app::HostServices services;
    services.make_adapter_factory = [] { return platform::create_memory_adapter_factory({}); };
    const shell::CommandHandler dispatcher = app::command_dispatcher(std::move(services));
    shell::WindowOptions options;
    options.label = "main";
    const auto window = std::make_shared<shell::MemoryWindow>(options, nullptr);

    std::promise<void> held;
    std::promise<void> release;
    platform::spawn_task(hold_hosting(*lan, held, release.get_future().share()));
    held.get_future().wait();
    test::AwaitedReply host_start;
    dispatcher(app, shell::CommandCall{"lan_host_start", json::object(), window, host_start.reply()});

    json result;
    const auto call = [&](const char* name) {
        const shell::CommandCallResult answer = shell::call_command(dispatcher, app, name, json::object(), window, 5s);
        return answer.outcome ? outcome_json(*answer.outcome) : json("no answer");
    };
    result["gpu_info"] = call("gpu_info");
    result["toggle_fullscreen"] = call("toggle_fullscreen");
    result["fullscreen"] = window->state().fullscreen;
    try {
        host_start.outcome(0ms);
        result["host_start_waited"] = false;
    } catch (const std::runtime_error&) {
        result["host_start_waited"] = true;
    }
    release.set_value();
    result["host_start"] = outcome_json(host_start.outcome(20s));
    result["stop"] = outcome_json(call_hosting_command(*lan, lan::spawn_lan_host_stop));
    return result;
}

json hub(const std::vector<std::string>& args) {
    lan::Lan lan;
    return run_hub(lan, args);
}

// hub-restart <result file> <stop file> <seconds>: hub, then hosting once more at once, and its stop.
json hub_restart(const std::vector<std::string>& args) {
    lan::Lan lan;
    json result = run_hub(lan, args);
    result["restart"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_start));
    result["restart_stop"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_stop));
    return result;
}

// start-twice: two lan_host_start calls at once, then a stop; both answers.
json start_twice(const std::vector<std::string>&) {
    lan::Lan lan;
    test::AwaitedReply first;
    test::AwaitedReply second;
    lan::spawn_lan_host_start(lan, first.reply());
    lan::spawn_lan_host_start(lan, second.reply());
    json result = {{"first", outcome_json(first.outcome(20s))}, {"second", outcome_json(second.outcome(20s))}};
    result["stop"] = outcome_json(call_hosting_command(lan, lan::spawn_lan_host_stop));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<json(const std::vector<std::string>&)>> roles = {
        {"host", host},   {"find", find},       {"receive", receive}, {"games-blocked", games_blocked},
        {"restart", restart}, {"addresses", addresses}, {"hub", hub}, {"hub-restart", hub_restart},
        {"busy-host", busy_host}, {"start-twice", start_twice},
    };
    if (argc < 2 || !roles.contains(argv[1])) {
        std::cerr << "usage: lan_peer host|find|receive|games-blocked|restart|addresses|hub|hub-restart|busy-host|start-twice [arguments]\n";
        return 2;
    }
    try {
        std::cout << roles.at(argv[1])(std::vector<std::string>(argv + 2, argv + argc)).dump() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "lan_peer " << argv[1] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
