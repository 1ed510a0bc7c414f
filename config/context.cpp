/*
 * Assembles the start-up context: the configuration, the embedded file table, the default window
 * icon, the package information and an access-control record whose grant set is empty.
 */
#include "config/context.hpp"

#include "config/identity.hpp"
#include "platform/window_icon.hpp"

namespace tvl::config {

PackageInfo make_package_info(std::string_view version_text) {
    // parse_semver throws on bad text, so the throw passes straight out of this function and out
    // of generated_context.
    return PackageInfo{
        .name = std::string(PRODUCT_TITLE),
        .version = parse_semver(version_text),
        .authors = COMPANY_NAME,
        .description = "Desktop host for a web game, with play over the local network",
        .package_name = "tvl-windows",
    };
}

Context generated_context(EmbeddedAssets assets) {
    Config app_config = make_config();
    // May be empty; the context keeps the empty optional as it is.
    std::optional<platform::RgbaImage> icon = platform::load_default_window_icon();
    PackageInfo package_info = make_package_info(VERSION_TEXT);
    AccessControl access_control = make_access_control(make_permission_tables(), make_empty_grant_set());
    return Context{
        .app_config = std::move(app_config),
        .assets = assets,
        .default_window_icon = std::move(icon),
        .package_info = std::move(package_info),
        .access_control = std::move(access_control),
    };
}

}  // namespace tvl::config
