/*
 * Prepares the process before its main window opens. It reads the saved GPU choice, turns the
 * matching adapter into browser arguments, logs a start line and registers the AppState. The
 * window opens on the game scheme when the game folder holds index.html, otherwise on the shell's
 * own index page. browser_arguments_at_start repeats the choice lookup without an App, using the
 * roaming data base folder.
 */
#include "main/setup.hpp"

#include "config/identity.hpp"
#include "log/log.hpp"
#include "main/app_state.hpp"
#include "main/game_scheme.hpp"
#include "main/main_window.hpp"
#include "main/settings.hpp"
#include "main/webview_data_folder.hpp"
#include "main/www_dir.hpp"
#include "platform/user_dirs.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

// The path as UTF-8 text, with whatever is not valid UTF-8 replaced by U+FFFD.
std::string display_text(const fs::path& path) {
    std::string text;
    icu::UnicodeString::fromUTF8(path.native()).toUTF8String(text);
    return text;
}

std::string start_line(const fs::path& www, const std::vector<GpuAdapter>& adapters, std::string_view choice,
                       std::string_view browser_args) {
    std::vector<std::string> labels;
    std::transform(adapters.begin(), adapters.end(), std::back_inserter(labels), adapter_label);
    return fmt::format("start: www {} | gpus {} | choice {} | args {}", display_text(www), fmt::join(labels, "; "),
                       choice, browser_args);
}

}  // namespace

const GpuAdapter* find_chosen_adapter(const std::vector<GpuAdapter>& adapters, std::string_view choice) {
    const auto found = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const GpuAdapter& adapter) { return adapter.key == choice; });
    // The pointer points into the caller's vector and stays valid only while it is unchanged; it
    // is null when no adapter has that key.
    return found == adapters.end() ? nullptr : &*found;
}

std::string browser_arguments(const GpuAdapter* chosen) {
    std::string args(BROWSER_ARGS);
    if (chosen) {
        // With no chosen adapter the arguments are BROWSER_ARGS unchanged.
        args += fmt::format(" --use-adapter-luid={}", chosen->luid);
    }
    return args;
}

std::string browser_arguments_at_start(const AdapterFactoryMaker& make_adapter_factory) {
    const auto roaming = platform::roaming_data_base();
    // Without a roaming base folder the choice behaves as "auto".
    const std::string choice =
        roaming ? load_settings(*roaming / config::APP_IDENTIFIER / "settings.json") : std::string("auto");
    return browser_arguments(find_chosen_adapter(list_gpu_adapters(make_adapter_factory), choice));
}

shell::Result<void> setup(shell::App& app, const AdapterFactoryMaker& make_adapter_factory) {
    fs::path www = find_www_dir(app);
    const auto roaming = app.roaming_data_dir();
    if (!roaming) {
        return roaming.error();
    }
    fs::path settings_path = *roaming / "settings.json";
    const std::string choice = load_settings(settings_path);
    const std::vector<GpuAdapter> adapters = list_gpu_adapters(make_adapter_factory);
    const GpuAdapter* chosen = find_chosen_adapter(adapters, choice);
    const std::string args = browser_arguments(chosen);
    log::append_log(start_line(www, adapters, choice, args));

    std::error_code error;
    // exists gives false on error, so a placement file that cannot be checked counts as missing.
    const bool placement_file_missing = !fs::exists(*roaming / ".window-state.json", error);

    shell::WindowUrl url = shell::WindowUrl::app_page("index.html");
    if (holds_index_html(www)) {
        std::string address = fmt::format("{}://localhost/index.html", GAME_SCHEME);
        // Parsing the built address makes setup fail before any window opens if the game scheme
        // does not form a valid URI.
        if (const auto parsed = boost::urls::parse_uri(address); !parsed) {
            return shell::failure(parsed.error().message());
        }
        url = shell::WindowUrl::external(std::move(address));
    }

    // started records the matched key, or "auto" when the saved choice matched no adapter; the
    // state is registered before the local data folder is checked, so it stays registered even if
    // that check fails.
    app.manage(AppState{std::move(www), std::move(settings_path), chosen ? chosen->key : "auto", true});

    const auto local = app.local_data_dir();
    if (!local) {
        return local.error();
    }
    wait_for_webview_data_folder(*local / "EBWebView" / "lockfile");
    open_main_window(app, url, args, placement_file_missing);
    return shell::success();
}

}  // namespace tvl::app
