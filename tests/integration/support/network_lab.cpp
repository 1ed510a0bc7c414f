/*
 * Drives the `ip` command through run_child to create, wire and delete network namespaces.
 * add_namespace records each name it makes so that the destructor deletes them. ip_in, and with it
 * link, throws through run_ip on a nonzero exit, while available() and the destructor ignore
 * failures. exec_in only builds a command line for the caller to run.
 */
#include "tests/integration/support/network_lab.hpp"

#include "tests/integration/support/child_process.hpp"

#include <unistd.h>

#include <stdexcept>

namespace tvl::test {
namespace {

void run_ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult result = run_child(argv);
    if (result.exit_code != 0) {
        std::string command;
        for (const std::string& arg : argv) {
            command += arg + " ";
        }
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

bool NetworkLab::available() {
    // The pid keeps probes of concurrent test processes apart.
    const std::string probe = "tvl-probe-" + std::to_string(::getpid());
    if (run_child({"ip", "netns", "add", probe}).exit_code != 0) {
        return false;
    }
    // The result of the deletion is ignored; availability rests on the add alone.
    run_child({"ip", "netns", "del", probe});
    return true;
}

NetworkLab::~NetworkLab() {
    for (const std::string& name : namespaces_) {
        run_child({"ip", "netns", "del", name});
    }
}

std::string NetworkLab::add_namespace(std::string_view role) {
    // For example, pid 4321 and role "host" give "tvl-4321-host".
    std::string name = "tvl-" + std::to_string(::getpid()) + "-" + std::string(role);
    run_ip({"netns", "add", name});
    // The name is recorded before ip_in, so that the destructor still deletes the namespace if
    // bringing loopback up throws.
    namespaces_.push_back(name);
    ip_in(name, {"link", "set", "lo", "up"});
    return name;
}

void NetworkLab::link(const std::string& namespace_a, const std::string& interface_a, const std::string& address_a,
                      const std::string& namespace_b, const std::string& interface_b, const std::string& address_b) {
    // Both ends are created straight inside their namespaces, never in the machine's own.
    ip_in(namespace_a, {"link", "add", interface_a, "type", "veth", "peer", "name", interface_b, "netns", namespace_b});
    ip_in(namespace_a, {"addr", "add", address_a, "dev", interface_a});
    ip_in(namespace_b, {"addr", "add", address_b, "dev", interface_b});
    ip_in(namespace_a, {"link", "set", interface_a, "up"});
    ip_in(namespace_b, {"link", "set", interface_b, "up"});
}

void NetworkLab::ip_in(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-n", name};
    all.insert(all.end(), args.begin(), args.end());
    run_ip(all);
}

std::vector<std::string> NetworkLab::exec_in(const std::string& name, std::vector<std::string> argv) {
    std::vector<std::string> command{"ip", "netns", "exec", name};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace tvl::test
