/*
 * Fills the program's fixed configuration record from the identity constants, leaving every
 * security and plugin setting at its default.
 */
#include "config/config.hpp"

#include "config/identity.hpp"

#include <algorithm>

namespace tvl::config {

Config make_config() {
    std::string executable_name(PRODUCT_TITLE);
    // Spaces are dropped, so a title such as "My Game" would give "MyGame".
    std::erase_if(executable_name, [](char c) { return c == ' '; });

    Config config;
    config.product_name = PRODUCT_TITLE;
    config.executable_name = std::move(executable_name);
    config.version = VERSION_TEXT;
    config.identifier = APP_IDENTIFIER;
    // A relative path, so it resolves from wherever the build reads it.
    config.build.frontend_dist = std::filesystem::path("../ui");
    config.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    return config;
}

}  // namespace tvl::config
