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

class Window;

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
    // Gets the window and the address of a navigation of its main frame; false refuses it and the page
    // stays. Frames inside the page load as they would in a browser, without asking.
    std::function<bool(Window& window, const std::string& url)> on_navigation;
    // Schemes (in lower case) whose addresses the main frame loads without asking first. A navigation of
    // the main frame to an address of any other scheme is stopped before anything is sent for it, where
    // the browser view lets it be seen, and on_navigation is told the address; its answer cannot let it
    // go on. Empty: on_navigation judges each navigation when the browser view reports it.
    std::vector<std::string> main_frame_schemes;
    // Schemes (in lower case) whose addresses the window saves. A download link to such an address that
    // a page of the program's own schemes follows (in the main frame or in a frame of its own) is saved;
    // in the main frame a download link to any other address is stopped like any other navigation (only
    // with main_frame_schemes). Other downloads are saved only when their data is a page of the
    // program's own (a blob: address of its origin). A download of a web address, which a frame may
    // start, is never saved: on_navigation gets its address as if the main frame had gone there.
    std::vector<std::string> download_schemes;
    // Told of each download of the window's view once it has ended: the file the shell saved it to (in
    // the user's download folder, under a name of its own), or why it saved nothing. A download is
    // saved only in the seconds after the player's own click or key press in the window, and only a
    // few per input (shell/saves/player_input.hpp).
    DownloadEnded on_download_ended;
    // Gets the window and the address a page asks to open in a new window; false refuses the window.
    std::function<bool(Window& window, const std::string& url)> on_new_window;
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

    // Opens the address with the desktop's default handler, never through a shell, on behalf of the
    // window's page: as a browser lets a page open a pop-up, only in the seconds after the player's own
    // click or key press in the window, and once for each (shell/saves/player_input.hpp). Fails with
    // why it was refused; a desktop that cannot open the address is not waited for nor told of.
    virtual Result<void> open_in_default_browser(const std::string& url) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace tvl::shell
