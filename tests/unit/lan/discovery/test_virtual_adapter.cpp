#include "lan/discovery/virtual_adapter.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

TEST(VirtualAdapter, NamesAreLowerCasedWithUnicodeRulesAndSearchedForTheWords) {
    struct Case {
        const char* name;
        bool is_virtual;
    };
    const Case cases[] = {
        {"vEthernet (WSL)", true},
        {"vEthernet (Default Switch)", true},
        {"Ethernet", false},
        {"Wi-Fi", false},
        {"eth0", false},
        {"TUN0", true},
        {"Local Area Connection* eTaP", true},
        {"Tunnel adapter", true},  // "tun" inside a longer word
        {"br-1a2b3c", true},
        {"BR-LAN", true},
        {"bridge0", false},  // "br-" only with its hyphen
        {"Hyper-V Virtual Ethernet Adapter", true},
        {"VMware Network Adapter VMnet8", true},
        {"docker0", true},
        {"WireGuard Tunnel", true},
        {"Tailscale", true},
        {"ZeroTier One", true},
        {"Hamachi", true},
        {"Corporate VPN", true},
        {"VirtualBox Host-Only", true},
        {"wsl", true},
        // The Kelvin sign lower-cases to the ASCII letter k: an ASCII-only fold would miss this one.
        {"DOC\u212AER", true},
        // Full-width letters lower-case to full-width letters, which are not the word's bytes.
        {"\uFF36\uFF30\uFF2E", false},
        // Capital I with dot lower-cases to i and a combining dot, which breaks the word apart.
        {"W\u0130REGUARD", false},
        // Without locale rules a plain capital I becomes a plain i (not the Turkish dotless one).
        {"HAMACHI", true},
        {"\u0130nternal VPN", true},
        {"\u03A3\u0391\u03A3 adapter", false},
        {"caf\u00C9 TAP", true},
        {"\xFF\xFE vpn", true},  // invalid UTF-8 does not stop the search
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_virtual_adapter(c.name), c.is_virtual) << c.name;
    }
}

}  // namespace
}  // namespace tvl::lan
