#pragma once

#include <filesystem>
#include <string_view>

namespace tvl::platform {

// Appends the bytes to the file (created with mode 0644 when missing) in a single write(2)
// on a descriptor opened with O_APPEND, so that lines written by several threads or processes
// at once stay whole. A symbolic link at the file's name is not followed: the bytes go nowhere. Returns
// false when the file cannot be opened or the write fails.
bool append_in_one_write(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tvl::platform
