#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::shell::gtk {

// The DRI_PRIME value that makes Mesa render on the adapter a "--use-adapter-luid=" switch in the
// browser arguments names ("pci-0000_01_00_0"); empty when there is no such switch or it names no
// PCI device.
std::optional<std::string> dri_prime_for_browser_args(std::string_view browser_args);

// Sets DRI_PRIME from the browser arguments, which the browser's processes inherit. Only while the
// process has no other thread: the environment is not safe to change once threads run.
void apply_browser_args(std::string_view browser_args);

}  // namespace tvl::shell::gtk
