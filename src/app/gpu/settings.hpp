#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl::app {

// The user's choice of graphics adapter, kept in settings.json in the roaming data folder.
struct Settings {
    std::string gpu = "auto";  // "auto", or the key of an adapter
};

// The `gpu` value of the settings file, or "auto" when the file is missing, unreadable or not exactly
// one JSON document of the record's shape.
std::string load_settings(const std::filesystem::path& file);

// The same for the file's bytes.
std::string settings_choice(std::string_view bytes);

// The file's bytes: the record as JSON with a two-space indent and no final line feed.
std::string encode_settings(const Settings& settings);

// Creates the file's folder when missing and replaces the file with the record. The error of the step
// that failed.
std::error_code save_settings(const std::filesystem::path& file, const Settings& settings);

}  // namespace tvl::app
