#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tvl::platform {

// Starts the executable with the arguments (its own path goes before them as argument 0) in the given
// environment ("NAME=value" entries) and the working folder of this process, and does not wait for it. The new process gets
// standard input, output and error, and no other open file of this one. An error when it cannot be
// started.
std::error_code spawn_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment);

}  // namespace tvl::platform
