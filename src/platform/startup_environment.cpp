/*
 * Snapshots environ as "NAME=value" strings in a function-local static, so later changes to the
 * environment do not alter what startup_environment returns. Until keep_startup_environment runs,
 * each call reads environ afresh.
 */
#include "platform/startup_environment.hpp"

#include <optional>

extern char** environ;

namespace tvl::platform {
namespace {

std::optional<std::vector<std::string>>& kept() {
    static std::optional<std::vector<std::string>> environment;
    return environment;
}

std::vector<std::string> present_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace

void keep_startup_environment() { kept() = present_environment(); }

std::vector<std::string> startup_environment() { return kept() ? *kept() : present_environment(); }

}  // namespace tvl::platform
