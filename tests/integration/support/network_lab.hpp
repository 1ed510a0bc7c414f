#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::test {

// Network namespaces made for one test, joined by veth pairs, and deleted with the lab (which also
// deletes every interface inside them). Nothing is added to the machine's own namespace.
class NetworkLab {
public:
    // Whether this process may create network namespaces (root with `ip` installed).
    static bool available();

    NetworkLab() = default;
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;
    ~NetworkLab();

    // A new namespace with its loopback up; returns its name, unique to this process.
    std::string add_namespace(std::string_view role);

    // A veth pair between two namespaces; each end gets its address ("10.0.0.1/24") and is brought up.
    void link(const std::string& namespace_a, const std::string& interface_a, const std::string& address_a,
              const std::string& namespace_b, const std::string& interface_b, const std::string& address_b);

    // Runs `ip -n <namespace> <args...>`; throws when it fails.
    static void ip_in(const std::string& name, const std::vector<std::string>& args);

    // The command line that runs the program with its arguments inside the namespace.
    static std::vector<std::string> exec_in(const std::string& name, std::vector<std::string> argv);

private:
    std::vector<std::string> namespaces_;
};

}  // namespace tvl::test
