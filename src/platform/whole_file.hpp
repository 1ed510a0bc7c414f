#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl::platform {

// Small files read and written whole, such as the settings file.

// The file's bytes; empty when it cannot be opened or read (missing, not allowed, a folder).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Replaces the file's contents with the bytes in place: opens it for writing (created with mode 0644
// when missing, truncated when present) and writes them all, resuming interrupted writes. No
// temporary file: a failure part way can leave the file short. The error of the step that failed.
std::error_code write_whole_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tvl::platform
