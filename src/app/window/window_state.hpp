#pragma once

#include "shell/window.hpp"

namespace tvl::app {

// The window properties that the window-placement plugin saves and restores, and that the restart
// saves before the process ends: size, position, maximised, visible and full screen (47). Decorations
// are left to the window's own options.
inline constexpr shell::WindowStateFlags WINDOW_STATE_FLAGS =
    shell::WINDOW_STATE_SIZE | shell::WINDOW_STATE_POSITION | shell::WINDOW_STATE_MAXIMIZED |
    shell::WINDOW_STATE_VISIBLE | shell::WINDOW_STATE_FULLSCREEN;
static_assert(WINDOW_STATE_FLAGS == 47);

}  // namespace tvl::app
