#pragma once

#include <filesystem>
#include <string>

namespace tvl::app {

// What start-up decided for this process; fixed once the window exists.
struct StartupDecision {
    std::filesystem::path www;            // the game folder; may be empty or relative
    std::filesystem::path settings_path;  // settings.json in the roaming data folder
    std::string running_adapter;          // the adapter key the browser view was told to use, or "auto"
};

// What toggling full screen remembers between entering and leaving it.
struct FullscreenMemory {
    bool was_maximized = true;  // whether the window was maximised when it last entered full screen
};

// The program's state, registered once by the setup step before the window exists.
struct AppState {
    StartupDecision startup;
    FullscreenMemory fullscreen;
};

}  // namespace tvl::app
