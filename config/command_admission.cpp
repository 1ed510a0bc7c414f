#include "config/command_admission.hpp"

#include "platform/address_parts.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tvl::config {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

bool is_own_page(std::string_view page_url, std::span<const std::string_view> registered_schemes) {
    const auto parts = platform::address_parts(page_url);
    if (!parts || !equals_ignoring_ascii_case(parts->host, "localhost")) {
        return false;
    }
    return std::ranges::any_of(registered_schemes, [&](std::string_view registered) {
        return equals_ignoring_ascii_case(parts->scheme, registered);
    });
}

Admission admit_command(const AccessControl& access_control, std::string_view page_url, std::string_view command,
                        std::span<const std::string_view> registered_schemes) {
    // Commands of the shell's groups and of plugins are never dispatched to the program: the shell
    // offers none of them to pages, so with or without a grant they end here.
    if (!command.starts_with(PLUGIN_PREFIX)) {
        const bool own_page = is_own_page(page_url, registered_schemes);
        if ((own_page && !access_control.grants.own_command_acl) ||
            access_control.grants.grants(std::string(command))) {
            return Admission{true, {}};
        }
    }
    return Admission{false, fmt::format("Command {} not allowed by ACL", command)};
}

std::string command_not_found_message(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

}  // namespace tvl::config
