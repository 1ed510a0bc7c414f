/*
 * Runs once at start-up to prepare and open the main window. It resolves the game folder, the
 * per-user roaming and local folders and the page address, logs one start line and registers
 * AppState. It then waits for the browser data folder to be free and opens the window. Whether a
 * placement file exists is read before the window opens, so the window knows whether to start
 * maximised and in full screen.
 */
#include "app/setup.hpp"

#include "app/app_state.hpp"
#include "app/files/game_scheme.hpp"
#include "app/files/www_dir.hpp"
#include "app/webview_data_folder.hpp"
#include "app/window/main_window.hpp"
#include "log/log.hpp"
#include "text/utf8_text.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

// Puts the folder first, then each adapter's label joined with "; ", then the choice and the
// browser arguments. The folder path goes through utf8_lossy, so a path that is not valid UTF-8
// still gives a line.
std::string start_line(const fs::path& www, const AdapterDecision& adapter) {
    std::vector<std::string> labels;
    std::transform(adapter.adapters.begin(), adapter.adapters.end(), std::back_inserter(labels), adapter_label);
    return fmt::format("start: www {} | gpus {} | choice {} | args {}", text::utf8_lossy(www.native()),
                       fmt::join(labels, "; "), adapter.choice, adapter.browser_args);
}

}  // namespace

shell::Result<void> setup(shell::App& app, const AdapterDecision& adapter) {
    fs::path www = find_www_dir(app);
    const auto roaming = app.roaming_data_dir();
    if (!roaming) {
        return roaming.error();
    }
    fs::path settings_path = *roaming / "settings.json";
    log::append_log(start_line(www, adapter));

    std::error_code error;
    // With an error_code, exists returns false on error, so a folder that cannot be checked counts
    // as having no placement file.
    const bool placement_file_missing = !fs::exists(*roaming / ".window-state.json", error);

    // The built-in app page is the default; the game scheme's localhost address replaces it only
    // when the game folder holds index.html.
    shell::WindowUrl url = shell::WindowUrl::app_page("index.html");
    if (holds_index_html(www)) {
        std::string address = fmt::format("{}://localhost/index.html", GAME_SCHEME);
        if (const auto parsed = boost::urls::parse_uri(address); !parsed) {
            return shell::failure(parsed.error().message());
        }
        url = shell::WindowUrl::external(std::move(address));
    }

    // www and settings_path are moved in here and must not be used after this line. The adapter
    // key falls back to "auto" when no adapter was chosen.
    app.manage(AppState{{std::move(www), std::move(settings_path), adapter.chosen ? adapter.chosen->key : "auto"}, {}});

    const auto local = app.local_data_dir();
    if (!local) {
        return local.error();
    }
    // Blocks until the data folder's lock is free or the wait limit passes, before the window's
    // browser starts using that folder.
    wait_for_webview_data_folder(*local / "EBWebView" / "lockfile");
    open_main_window(app, url, adapter.browser_args, placement_file_missing);
    return shell::success();
}

}  // namespace tvl::app
