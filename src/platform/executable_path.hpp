#pragma once

#include <filesystem>
#include <system_error>

namespace tvl::platform {

// The path of the running executable, as the kernel reports it (/proc/self/exe).
std::filesystem::path executable_path(std::error_code& error);

}  // namespace tvl::platform
