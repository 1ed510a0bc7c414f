/*
 * Turns a "--use-adapter-luid=" switch in the browser arguments into Mesa's DRI_PRIME value, then
 * sets that value in the process environment.
 */
#include "shell/gtk/browser_args.hpp"

#include "platform/pci_address.hpp"

#include <algorithm>
#include <cstdlib>

namespace tvl::shell::gtk {

std::optional<std::string> dri_prime_for_browser_args(std::string_view browser_args) {
    constexpr std::string_view SWITCH = "--use-adapter-luid=";
    std::optional<std::string_view> luid;
    std::size_t start = 0;
    // Arguments are split on single spaces. A later switch overwrites an earlier one, so the last
    // switch wins. A doubled or trailing space gives an empty argument, which matches nothing.
    while (start < browser_args.size()) {
        const std::size_t end = std::min(browser_args.find(' ', start), browser_args.size());
        const std::string_view argument = browser_args.substr(start, end - start);
        if (argument.starts_with(SWITCH)) {
            luid = argument.substr(SWITCH.size());
        }
        start = end + 1;
    }
    if (!luid) {
        return std::nullopt;
    }
    // A LUID that matches no PCI device gives no value, so DRI_PRIME is left as it was.
    std::optional<std::string> address = platform::pci_address_for_luid(*luid);
    if (!address) {
        return std::nullopt;
    }
    // Example: the address "0000:01:00.0" becomes "0000_01_00_0", and the function returns
    // "pci-0000_01_00_0".
    std::replace_if(address->begin(), address->end(), [](char c) { return c == ':' || c == '.'; }, '_');
    return "pci-" + *address;
}

void apply_browser_args(std::string_view browser_args) {
    if (const auto dri_prime = dri_prime_for_browser_args(browser_args)) {
        ::setenv("DRI_PRIME", dri_prime->c_str(), 1);
    }
}

}  // namespace tvl::shell::gtk
