/*
 * Saves each window's size, position and state flags as JSON objects keyed by window label in one
 * file in the roaming data folder, and restores them when a window is created. A save reads the
 * existing file, overwrites the entries of the windows open now and writes the whole object back,
 * so entries of windows not open are kept. Restoring applies only the fields both present in the
 * stored entry and enabled in the options' flags.
 */
#include "shell/placement/window_placement.hpp"

#include "shell/app.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool contains(const std::vector<std::string>& labels, const std::string& label) {
    return std::ranges::find(labels, label) != labels.end();
}

json read_placements(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return json::object();
    }
    // A missing, unreadable or malformed file, or one whose top level is not an object, reads as
    // an empty object, so the next save replaces it rather than failing.
    json stored = json::parse(in, nullptr, false);
    return stored.is_object() ? stored : json::object();
}

// Written to a temporary file and renamed over the old one, so a crash never leaves half a file.
Result<void> write_placements(const fs::path& file, const json& placements) {
    std::error_code error;
    // Creates the folder first, so the first save works even when the roaming data folder does not
    // exist yet.
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return failure(fmt::format("cannot create {}: {}", file.parent_path().string(), error.message()));
    }
    // E.g. state.json is written as state.json.tmp beside it, so the rename stays within one
    // folder.
    const fs::path temporary = fs::path(file).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << placements.dump(2);
        // Flushing while the stream is open lets a write error be reported; the old file is then
        // left untouched.
        if (!out.flush()) {
            return failure(fmt::format("cannot write {}", temporary.string()));
        }
    }
    fs::rename(temporary, file, error);
    if (error) {
        return failure(fmt::format("cannot replace {}: {}", file.string(), error.message()));
    }
    return success();
}

}  // namespace

json placement_to_json(const WindowPlacement& placement, WindowStateFlags flags) {
    // Writes only the fields whose flag is set, so an entry saved with fewer flags simply lacks
    // the other keys.
    json entry = json::object();
    if (flags & WINDOW_STATE_SIZE) {
        entry["width"] = placement.width;
        entry["height"] = placement.height;
    }
    if (flags & WINDOW_STATE_POSITION) {
        entry["x"] = placement.x;
        entry["y"] = placement.y;
    }
    if (flags & WINDOW_STATE_MAXIMIZED) {
        entry["maximized"] = placement.maximized;
    }
    if (flags & WINDOW_STATE_VISIBLE) {
        entry["visible"] = placement.visible;
    }
    if (flags & WINDOW_STATE_DECORATIONS) {
        entry["decorated"] = placement.decorated;
    }
    if (flags & WINDOW_STATE_FULLSCREEN) {
        entry["fullscreen"] = placement.fullscreen;
    }
    return entry;
}

// A key with the wrong type is ignored, and size and position count only as pairs. E.g. {"width":
// 800, "x": 10} sets neither WINDOW_STATE_SIZE nor WINDOW_STATE_POSITION, though width and x have
// already been written into the placement.
std::pair<WindowPlacement, WindowStateFlags> placement_from_json(const json& entry) {
    WindowPlacement placement;
    WindowStateFlags present = 0;
    if (!entry.is_object()) {
        return {placement, present};
    }
    const auto integer = [&](const char* key, int& field) {
        const auto found = entry.find(key);
        if (found != entry.end() && found->is_number_integer()) {
            field = found->get<int>();
            return true;
        }
        return false;
    };
    const auto boolean = [&](const char* key, bool& field, WindowStateFlag flag) {
        const auto found = entry.find(key);
        if (found != entry.end() && found->is_boolean()) {
            field = found->get<bool>();
            present |= flag;
        }
    };
    if (integer("width", placement.width) && integer("height", placement.height)) {
        present |= WINDOW_STATE_SIZE;
    }
    if (integer("x", placement.x) && integer("y", placement.y)) {
        present |= WINDOW_STATE_POSITION;
    }
    boolean("maximized", placement.maximized, WINDOW_STATE_MAXIMIZED);
    boolean("visible", placement.visible, WINDOW_STATE_VISIBLE);
    boolean("decorated", placement.decorated, WINDOW_STATE_DECORATIONS);
    boolean("fullscreen", placement.fullscreen, WINDOW_STATE_FULLSCREEN);
    return {placement, present};
}

WindowPlacementPlugin::WindowPlacementPlugin(WindowPlacementOptions options) : options_(std::move(options)) {}

std::string WindowPlacementPlugin::key_of(const std::string& label) const {
    // Without map_label the label itself is the key; a mapping that sends several labels to one
    // key makes them share an entry, the window listed last in a save winning.
    return options_.map_label ? options_.map_label(label) : label;
}

Result<fs::path> WindowPlacementPlugin::file_path(App& app) const {
    auto folder = app.roaming_data_dir();
    if (!folder) {
        return folder.error();
    }
    // file_name, when set, replaces DEFAULT_WINDOW_STATE_FILE; a failing roaming folder fails both
    // save and restore.
    return *folder / options_.file_name.value_or(DEFAULT_WINDOW_STATE_FILE);
}

Result<void> WindowPlacementPlugin::save(App& app, WindowStateFlags flags) {
    auto file = file_path(app);
    if (!file) {
        return file.error();
    }
    json placements = read_placements(*file);
    for (const WindowPtr& window : app.windows()) {
        if (contains(options_.skip_save, window->label())) {
            continue;
        }
        // A window whose placement cannot be read keeps the entry the file already had instead of
        // losing it.
        if (auto placement = window->placement()) {
            placements[key_of(window->label())] = placement_to_json(*placement, flags);
        }
    }
    return write_placements(*file, placements);
}

void WindowPlacementPlugin::on_window_created(App& app, Window& window) {
    // Each failure here is silent: an unset folder, missing file or absent entry leaves the window
    // as it was created. The file is read again for each window created.
    if (contains(options_.skip_restore, window.label())) {
        return;
    }
    auto file = file_path(app);
    if (!file) {
        return;
    }
    const json placements = read_placements(*file);
    const auto entry = placements.find(key_of(window.label()));
    if (entry == placements.end()) {
        return;
    }
    const auto [placement, present] = placement_from_json(*entry);
    // Masking with options_.flags restores only the kinds of state the plugin is set to handle,
    // even when the file holds more.
    window.apply_placement(placement, present & options_.flags);
}

// Only windows still listed by the application at exit are saved; one destroyed earlier keeps
// whatever entry the file already had.
void WindowPlacementPlugin::on_exit(App& app) { save(app, options_.flags); }

}  // namespace tvl::shell
