#include "app/window/main_window.hpp"

#include "app/fatal_error.hpp"
#include "app/window/init_script.hpp"
#include "app/window/navigation_policy.hpp"
#include "config/identity.hpp"
#include "log/log.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace tvl::app {
namespace {

void log_download(const shell::Result<std::filesystem::path>& saved) {
    log::append_log(saved ? fmt::format("download saved to {}", saved->string()) : saved.error().message);
}

}  // namespace

std::string window_label(int attempt) {
    return attempt == 0 ? std::string(MAIN_WINDOW_LABEL) : fmt::format("{}-{}", MAIN_WINDOW_LABEL, attempt);
}

shell::WindowOptions main_window_options(std::string label, const shell::WindowUrl& url, const std::string& browser_args,
                                         bool placement_file_missing) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.url = url;
    options.title = std::string(config::PRODUCT_TITLE);
    options.inner_size = {1280, 720};
    options.min_inner_size = shell::LogicalSize{640, 360};
    // Made hidden and shown once it exists.
    options.visible = false;
    options.background_color = shell::Color{0, 0, 0, 255};
    options.centered = true;
    options.additional_browser_args = browser_args;
    options.initialization_script = std::string(INIT_SCRIPT);
    options.on_navigation = allow_navigation;
    // Any other address is refused before the view sends anything to it.
    options.main_frame_schemes.assign(INTERNAL_SCHEMES.begin(), INTERNAL_SCHEMES.end());
    // Saving the game's own data ("export save", a screenshot) is not leaving the game.
    options.download_schemes = download_schemes();
    options.on_download_ended = log_download;
    options.on_new_window = deny_new_window;
    // Without a saved placement the game starts in full screen over a maximised window, which is what
    // leaving full screen comes back to.
    options.maximized = placement_file_missing;
    options.fullscreen = placement_file_missing;
    return options;
}

void open_main_window(shell::App& app, const shell::WindowUrl& url, const std::string& browser_args,
                      bool placement_file_missing, const Pause& pause) {
    std::string last_error;
    for (int attempt = 0; attempt < WINDOW_ATTEMPTS; ++attempt) {
        const std::string label = window_label(attempt);
        auto window = app.create_window(main_window_options(label, url, browser_args, placement_file_missing));
        if (window) {
            // Failures here leave a window that exists; nothing better can be done about them.
            static_cast<void>((*window)->show());
            static_cast<void>((*window)->set_focus());
            return;
        }
        log::append_log(fmt::format("window attempt {}: {}", attempt, window.error().message));
        if (const shell::WindowPtr half_made = app.get_window(label)) {
            static_cast<void>(half_made->destroy());
        }
        last_error = window.error().message;
        pause(WINDOW_RETRY_PAUSE);
    }
    show_fatal_error(fmt::format("{} could not open its window (WebView2): {}", config::PRODUCT_TITLE, last_error));
    std::exit(1);
}

}  // namespace tvl::app
