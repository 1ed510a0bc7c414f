/*
 * Decides where the window's addresses go: internal schemes load in the view, web addresses go to
 * the default browser, and anything else is dropped. The navigation and new-window handlers share
 * open_external. download_schemes extends the internal list with the schemes of data a page made
 * itself.
 */
#include "app/window/navigation_policy.hpp"

#include "log/log.hpp"
#include "platform/address_parts.hpp"

#include <algorithm>

namespace tvl::app {

bool is_internal_url(std::string_view url) {
    const auto parts = platform::address_parts(url);
    // An address that cannot be split into parts is never internal.
    if (!parts) {
        return false;
    }
    return std::ranges::find(INTERNAL_SCHEMES, parts->scheme) != INTERNAL_SCHEMES.end();
}

std::vector<std::string> download_schemes() {
    std::vector<std::string> schemes(INTERNAL_SCHEMES.begin(), INTERNAL_SCHEMES.end());
    schemes.insert(schemes.end(), PAGE_DATA_SCHEMES.begin(), PAGE_DATA_SCHEMES.end());
    return schemes;
}

void open_external(shell::Window& window, std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return;
    }
    if (const auto opened = window.open_in_default_browser(std::string(url)); !opened) {
        log::append_log(opened.error().message);
    }
}

bool allow_navigation(shell::Window& window, const std::string& url) {
    if (is_internal_url(url)) {
        return true;
    }
    // Refusal comes after the hand-off, so the view never loads the external address itself.
    open_external(window, url);
    return false;
}

bool deny_new_window(shell::Window& window, const std::string& url) {
    open_external(window, url);
    return false;
}

}  // namespace tvl::app
