#pragma once

#include <string_view>

namespace tvl::shell {

// The scheme under which the shell serves the application's own pages (the embedded files), as
// tvl://localhost/<path>; the browser view also knows its pages under the host "tvl.localhost".
inline constexpr std::string_view SHELL_SCHEME = "tvl";

}  // namespace tvl::shell
