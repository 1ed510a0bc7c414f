#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvl::config {

// What the window shell adds to pages and to the pages it serves itself. The program asks for nothing:
// no content-security policy, no extra headers, unfrozen prototypes, no capability, no global API object.
struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::map<std::string, std::string>> extra_response_headers;
    bool freeze_prototype = false;
    std::vector<std::string> capabilities;
};

// The shell opens no window of its own and has no tray icon: start-up makes the one window in code.
struct AppSection {
    SecurityConfig security;
    bool with_global_api = false;
};

struct BuildSection {
    std::filesystem::path frontend_dist;
    std::optional<std::string> dev_url;
};

struct Position {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// Packaging defaults for other platforms' bundles; nothing reads them at run time.
struct DiskImageConfig {
    Size window_size{660, 400};
    Position app_position{180, 170};
    Position application_folder_position{480, 170};
};

struct BundleSection {
    std::vector<std::string> icon;
    std::string ios_minimum_system_version = "15.0";
    std::string macos_minimum_system_version = "10.13";
    DiskImageConfig macos_disk_image;
    std::string rpm_release = "1";
};

// The program's configuration as the window shell reads it; fixed at build time and never changed.
struct Config {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Plugin name to its settings (JSON text). Both plugins the program uses are configured in code.
    std::map<std::string, std::string> plugins;
};

Config make_config();

}  // namespace tvl::config
