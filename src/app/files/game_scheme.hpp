#pragma once

#include <string_view>

namespace tvl::app {

// The private scheme under which the browser view reaches the game folder: game://localhost/<path>.
inline constexpr std::string_view GAME_SCHEME = "game";

}  // namespace tvl::app
