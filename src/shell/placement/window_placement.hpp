#pragma once

#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tvl::shell {

struct WindowPlacementOptions {
    WindowStateFlags flags = 0;
    // Maps a window's label to the key its placement is stored under.
    std::function<std::string(const std::string& label)> map_label;
    std::optional<std::string> file_name;  // in the roaming data folder; ".window-state.json" when absent
    std::vector<std::string> skip_save;     // labels whose placement is never saved
    std::vector<std::string> skip_restore;  // labels that open without the saved placement
};

inline constexpr const char* DEFAULT_WINDOW_STATE_FILE = ".window-state.json";

// Remembers where windows were: saves their placement when the application exits (and on request)
// and puts it back onto each new window.
class WindowPlacementPlugin final : public Plugin {
public:
    explicit WindowPlacementPlugin(WindowPlacementOptions options);

    // Saves the flagged properties of every open window, keeping the entries of other labels.
    Result<void> save(App& app, WindowStateFlags flags);

    void on_window_created(App& app, Window& window) override;
    void on_exit(App& app) override;

private:
    Result<std::filesystem::path> file_path(App& app) const;
    std::string key_of(const std::string& label) const;

    WindowPlacementOptions options_;
};

// The stored form of one placement: the flagged properties only.
nlohmann::json placement_to_json(const WindowPlacement& placement, WindowStateFlags flags);
// The properties the entry holds, and which ones it holds.
std::pair<WindowPlacement, WindowStateFlags> placement_from_json(const nlohmann::json& entry);

}  // namespace tvl::shell
