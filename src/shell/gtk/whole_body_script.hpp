#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell::gtk {

// scripts/whole_body.js for the page's main world, reading responses of these schemes taken whole
// through their streams.
std::string whole_body_script(const std::vector<std::string_view>& schemes);

}  // namespace tvl::shell::gtk
