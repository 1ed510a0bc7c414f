/*
 * Checks that dri_prime_for_browser_args finds a --use-adapter-luid switch in a browser argument
 * string and turns it into a PCI device tag. It gives nothing when the switch is absent, its value
 * is not a LUID, or the string is empty.
 */
#include "platform/adapter_luid.hpp"
#include "platform/pci_address.hpp"
#include "shell/gtk/browser_args.hpp"

#include <gtest/gtest.h>

namespace tvl::shell::gtk {
namespace {

constexpr std::string_view BASE_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// Builds the switch's value the way the platform derives it from an address, so 0000:01:00.0 must
// come back as pci-0000_01_00_0.
std::string luid_of(const char* pci_address) {
    return platform::luid_text(platform::luid_for_pci_address(*platform::parse_pci_address(pci_address)));
}

TEST(BrowserArgs, TheAdapterSwitchBecomesMesasDriPrime) {
    struct Case {
        std::string args;
        std::optional<std::string> dri_prime;
    };
    const Case cases[] = {
        {std::string(BASE_ARGS), std::nullopt},
        {std::string(BASE_ARGS) + " --use-adapter-luid=" + luid_of("0000:01:00.0"), "pci-0000_01_00_0"},
        {std::string(BASE_ARGS) + " --use-adapter-luid=" + luid_of("0001:c3:1f.7"), "pci-0001_c3_1f_7"},
        {std::string(BASE_ARGS) + " --use-adapter-luid=not-a-luid", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dri_prime_for_browser_args(c.args), c.dri_prime) << c.args;
    }
}

}  // namespace
}  // namespace tvl::shell::gtk
