#pragma once

#include <string_view>

namespace tvl::app {

// The script that runs in the window's main frame before the page's own (window/init_script.js,
// compiled in at build time): the view behaves as a game rather than a web page.
extern const std::string_view INIT_SCRIPT;

}  // namespace tvl::app
