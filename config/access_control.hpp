#pragma once

#include <map>
#include <string>
#include <vector>

namespace tvl::config {

// One permission names exactly one command, either in `allow` or in `deny`.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct DefaultPermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

// The permissions of one command group of the window shell or of a plugin.
struct PermissionTable {
    DefaultPermissionSet default_set;
    std::map<std::string, Permission> permissions;  // by identifier
};

using PermissionTables = std::map<std::string, PermissionTable>;  // by group key

// Command name to the identifiers of the grants that name it.
using GrantMap = std::map<std::string, std::vector<std::string>>;

struct GrantSet {
    GrantMap allowed_commands;
    GrantMap denied_commands;
    GrantMap allowed_scopes;
    GrantMap denied_scopes;
    // When set, the program's own commands need grants too, even from its own pages.
    bool own_command_acl = false;

    bool grants(const std::string& command) const {
        return allowed_commands.contains(command) && !denied_commands.contains(command);
    }
};

struct AccessControl {
    PermissionTables tables;
    GrantSet grants;
};

// The permission tables of the shell's built-in command groups and of the window-placement plugin.
PermissionTables make_permission_tables();

// Pages are granted nothing: every map empty, own_command_acl clear.
GrantSet make_empty_grant_set();

AccessControl make_access_control(PermissionTables tables, GrantSet grants);

}  // namespace tvl::config
