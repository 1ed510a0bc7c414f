#pragma once

#include <filesystem>
#include <string>

namespace tvl::app {

// What the setup step decided for this process; registered once, before the window exists.
struct AppState {
    std::filesystem::path www;            // the game folder; may be empty or relative
    std::filesystem::path settings_path;  // settings.json in the roaming data folder
    std::string started;                  // the adapter key the browser view was told to use, or "auto"
    bool was_maximized = true;            // whether the window was maximised when it last entered full screen
};

}  // namespace tvl::app
