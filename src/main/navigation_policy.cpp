/*
 * Decides which URLs the browser view may load itself; every other URL is refused and handed to
 * the default browser when it is http or https. A URL is internal by its scheme (about, the
 * shell's or the game's) or by one of three fixed localhost host names, compared without regard to
 * ASCII case.
 */
#include "main/navigation_policy.hpp"

#include "main/game_scheme.hpp"
#include "shell/shell_scheme.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>

namespace tvl::app {
namespace {

// The host names that the browser view gives the command bridge, the shell's own scheme and the game
// scheme ("{scheme}.localhost").
constexpr std::array<std::string_view, 3> INTERNAL_HOSTS = {"ipc.localhost", "tvl.localhost", "game.localhost"};

std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

bool is_internal_url(boost::urls::url_view url) {
    // Only ASCII letters are lowered, which is enough for the fixed names it is compared with.
    const std::string scheme = ascii_lower(std::string(url.scheme()));
    if (scheme == "about" || scheme == shell::SHELL_SCHEME || scheme == GAME_SCHEME) {
        return true;
    }
    if (!url.has_authority()) {
        return false;
    }
    const std::string host = ascii_lower(url.host());
    return std::find(INTERNAL_HOSTS.begin(), INTERNAL_HOSTS.end(), host) != INTERNAL_HOSTS.end();
}

void open_external(shell::App& app, std::string_view url) {
    if (url.starts_with("https://") || url.starts_with("http://")) {
        app.open_in_default_browser(std::string(url));
    }
}

bool allow_navigation(shell::App& app, const std::string& url) {
    // A URL that fails to parse counts as external and is refused.
    const auto parsed = boost::urls::parse_uri(url);
    if (parsed && is_internal_url(*parsed)) {
        return true;
    }
    open_external(app, url);
    return false;
}

// New windows are always refused; an http or https target opens in the default browser instead.
bool deny_new_window(shell::App& app, const std::string& url) {
    open_external(app, url);
    return false;
}

}  // namespace tvl::app
