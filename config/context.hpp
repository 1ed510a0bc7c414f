#pragma once

#include "config/access_control.hpp"
#include "config/config.hpp"
#include "config/embedded_assets.hpp"
#include "config/semver.hpp"
#include "platform/rgba_image.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tvl::config {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Everything the window shell needs to know about the program, built once at start-up and then
// owned, unchanged, by the shell.
struct Context {
    Config app_config;
    EmbeddedAssets assets;
    std::optional<platform::RgbaImage> default_window_icon;
    PackageInfo package_info;
    AccessControl access_control;
};

// Builds the context around the embedded files start-up passes in. Throws when the program's own
// version text is no semantic version: a build fault that must stop start-up.
Context generated_context(EmbeddedAssets assets);

PackageInfo make_package_info(std::string_view version_text);

}  // namespace tvl::config
