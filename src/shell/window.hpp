#pragma once

#include "shell/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// A size in logical units, independent of the display's scale.
struct LogicalSize {
    int width = 0;
    int height = 0;
};

// Where a window opens: a web address (such as "game://localhost/index.html"), or a page of the
// application itself, which the shell serves from the embedded files.
struct WindowUrl {
    enum class Kind { External, AppPage };
    Kind kind = Kind::AppPage;
    std::string text;

    static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
    static WindowUrl app_page(std::string path) { return {Kind::AppPage, std::move(path)}; }
    bool operator==(const WindowUrl&) const = default;
};

// What became of a download that a window's page started: the file it was saved to, or why it was not
// saved.
using DownloadEnded = std::function<void(const Result<std::filesystem::path>& saved)>;

struct WindowOptions {
    std::string label;
    WindowUrl url;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    std::optional<Color> background_color;  // of the window and of its browser view
    bool centered = false;
    std::string additional_browser_args;  // recorded; their environment part comes from the builder
    std::optional<std::string> initialization_script;  // run in the main frame only, at document start
    // Gets the address of a navigation of the window's main frame; false refuses it and the page stays.
    // Frames inside the page load as they would in a browser, without asking.
    std::function<bool(const std::string& url)> on_navigation;
    // Schemes (in lower case) whose addresses the main frame loads without asking first. A navigation of
    // the main frame to an address of any other scheme is stopped before anything is sent for it, where
    // the browser view lets it be seen, and on_navigation is told the address; its answer cannot let it
    // go on. Empty: on_navigation judges each navigation when the browser view reports it.
    std::vector<std::string> main_frame_schemes;
    // Schemes (in lower case) whose addresses the window saves. In the main frame a navigation that
    // asks to save its address (a link's download attribute) goes on as a download when its scheme is
    // one of them, and is stopped like any other navigation when not (only with main_frame_schemes). A
    // download of any other scheme, which a frame may start, is never saved: when the player's input
    // started it, on_navigation gets its address as if the main frame had gone there.
    std::vector<std::string> download_schemes;
    // Told of each download of the window's view once it has ended: the file the shell saved it to (in
    // the user's download folder, under a name of its own), or why it saved nothing. A download is
    // saved only in the seconds after the player's own click or key press in the window, and only a
    // few per input (shell/download_allowance.hpp).
    DownloadEnded on_download_ended;
    // Gets the address a page asks to open in a new window; false refuses the window.
    std::function<bool(const std::string& url)> on_new_window;
    bool maximized = false;
    bool fullscreen = false;
};

// The window-placement properties, as bits of a flag set.
enum WindowStateFlag : std::uint32_t {
    WINDOW_STATE_SIZE = 1,
    WINDOW_STATE_POSITION = 2,
    WINDOW_STATE_MAXIMIZED = 4,
    WINDOW_STATE_VISIBLE = 8,
    WINDOW_STATE_DECORATIONS = 16,
    WINDOW_STATE_FULLSCREEN = 32,
};
using WindowStateFlags = std::uint32_t;

// A window's placement: the size and position it has when neither maximised nor in full screen,
// and its state.
struct WindowPlacement {
    int width = 0;  // inner size, logical units
    int height = 0;
    int x = 0;  // outer position
    int y = 0;
    bool maximized = false;
    bool visible = false;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowPlacement&) const = default;
};

// A window and its browser view. Operations run on the main thread.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> destroy() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    // On: borderless full screen on the monitor that holds the window; off: windowed again.
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<void> maximize() = 0;

    virtual Result<WindowPlacement> placement() = 0;
    // Applies the properties of `flags` from the placement.
    virtual Result<void> apply_placement(const WindowPlacement& placement, WindowStateFlags flags) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace tvl::shell
