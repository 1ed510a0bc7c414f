#pragma once

#include <array>
#include <string_view>

namespace tvl::lan {

// Words that mark an adapter as virtual (hypervisor switches, containers, tunnels, VPNs) when its
// lower-cased name contains one of them anywhere.
inline constexpr std::array<std::string_view, 17> VIRTUAL_ADAPTER_WORDS = {
    "vethernet", "hyper-v", "wsl",    "virtualbox", "vbox",     "vmware",   "vmnet",   "docker", "br-",
    "tun",       "tap",     "utun",   "wireguard",  "tailscale", "zerotier", "hamachi", "vpn",
};

// Whether the adapter name, lower-cased with Unicode's default full case mapping (no locale rules),
// contains one of VIRTUAL_ADAPTER_WORDS. The name is UTF-8; invalid bytes count as U+FFFD.
bool is_virtual_adapter(std::string_view name);

}  // namespace tvl::lan
