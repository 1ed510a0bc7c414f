#include "platform/user_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tvl::platform {
namespace {

// The XDG rules ignore relative values: they would depend on the working folder.
std::optional<std::filesystem::path> absolute_path_variable(const char* variable) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_base(const char* variable, std::string_view home_relative) {
    if (auto base = absolute_path_variable(variable)) {
        return base;
    }
    if (const auto home = absolute_path_variable("HOME")) {
        return *home / home_relative;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_base() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> runtime_base() {
    // A variable that names someone else's folder, a shared one or nothing would put this launch's
    // files where the session's launches do not look for them.
    if (auto runtime = absolute_path_variable("XDG_RUNTIME_DIR"); runtime && is_private_folder(*runtime)) {
        return runtime;
    }
    std::filesystem::path session = std::filesystem::path("/run/user") / std::to_string(::getuid());
    if (is_private_folder(session)) {
        return session;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> private_temp_folder(const std::string& name) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return std::nullopt;
    }
    // The walk goes on only past names that exist, of which another user can make only so many; the
    // temporary folder's sticky bit lets nobody else remove or rename the folder that it stops at.
    for (unsigned long long number = 0;; ++number) {
        const std::filesystem::path folder = temp / (number == 0 ? name : name + "-" + std::to_string(number));
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::nullopt;
        }
        if (is_private_folder(folder)) {
            return folder;
        }
    }
}

bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0077) == 0;
}

}  // namespace tvl::platform
