/*
 * Checks the command permission tables, the empty grant set, the own-page address test, and
 * command admission built from these. make_permission_tables supplies groups keyed by name. Each
 * group holds an allowing and a denying permission per command, plus a default set.
 * make_access_control joins those tables with a grant set. admit_command then decides from that
 * AccessControl, the page address and the command name whether a call reaches the dispatcher. Both
 * is_own_page and admit_command take the SCHEMES list, which decides which address schemes count
 * as the program's own.
 */
#include "config/access_control.hpp"
#include "config/command_admission.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace tvl::config {
namespace {

// The schemes treated as the program's own. Every test passes this same list, so a page under any
// other scheme is foreign here.
constexpr std::array<std::string_view, 2> SCHEMES = {"game", "tvl"};

TEST(PermissionTables, ElevenGroupsWithAnAllowAndADenyPerCommand) {
    // commands is the number of distinct command names a group covers, and default_entries is the
    // length of its default set. The "shell" group has no commands of its own, yet its default set
    // has nine entries.
    struct Expected {
        const char* key;
        std::size_t commands;
        std::size_t default_entries;
    };
    const Expected expected[] = {
        {"shell", 0, 9},           {"shell:application", 16, 8}, {"shell:events", 4, 4},   {"shell:images", 5, 5},
        {"shell:menus", 22, 22},   {"shell:paths", 8, 8},         {"shell:resources", 1, 1}, {"shell:tray", 12, 12},
        {"shell:webview", 18, 4},  {"shell:window", 79, 28},      {"window-placement", 3, 3},
    };
    const PermissionTables tables = make_permission_tables();
    ASSERT_EQ(tables.size(), std::size(expected));

    std::set<std::string> all_commands;
    std::size_t all_permissions = 0;
    for (const Expected& group : expected) {
        SCOPED_TRACE(group.key);
        ASSERT_TRUE(tables.contains(group.key));
        const PermissionTable& table = tables.at(group.key);
        // Each command yields exactly two permissions, one allowing and one denying it. A group of
        // 16 commands therefore holds 32 entries.
        EXPECT_EQ(table.permissions.size(), 2 * group.commands);
        EXPECT_EQ(table.default_set.permissions.size(), group.default_entries);
        EXPECT_EQ(table.default_set.description, "");

        std::set<std::string> allowed;
        std::set<std::string> denied;
        for (const auto& [identifier, permission] : table.permissions) {
            EXPECT_EQ(identifier, permission.identifier);
            // A permission names exactly one command, in either allow or deny but never both. The
            // next statement files that name into the set matching whichever list is non-empty.
            ASSERT_EQ(permission.allow.size() + permission.deny.size(), 1u) << identifier;
            (permission.allow.empty() ? denied : allowed).insert(permission.allow.empty() ? permission.deny[0]
                                                                                          : permission.allow[0]);
        }
        // Equal sets mean every command with an allowing permission also has a denying one, and
        // the reverse.
        EXPECT_EQ(allowed, denied);
        EXPECT_EQ(allowed.size(), group.commands);
        all_commands.insert(allowed.begin(), allowed.end());
        all_permissions += table.permissions.size();

        // Skipped for "shell", whose default entries name the other groups' default sets rather
        // than permissions in its own table.
        if (group.commands > 0) {
            // A group's default set lists only allowing permissions of its own.
            for (const std::string& entry : table.default_set.permissions) {
                ASSERT_TRUE(table.permissions.contains(entry)) << entry;
                EXPECT_FALSE(table.permissions.at(entry).allow.empty()) << entry;
            }
        }
    }
    // 168 is the sum of the per-group counts: 16+4+5+22+8+1+12+18+79+3. Since the set of names is
    // just as large, no command name is shared between groups, and 336 is twice that sum.
    EXPECT_EQ(all_commands.size(), 168u);
    EXPECT_EQ(all_permissions, 336u);
    // The order of this list is checked as well, since vectors compare element by element.
    EXPECT_EQ(tables.at("shell").default_set.permissions,
              (std::vector<std::string>{"shell:paths:default", "shell:events:default", "shell:window:default",
                                        "shell:webview:default", "shell:application:default", "shell:images:default",
                                        "shell:resources:default", "shell:menus:default", "shell:tray:default"}));
}

// An empty grant set allows and denies nothing and leaves own_command_acl off. That is why the
// admission test below can admit own pages without any grants.
TEST(GrantSet, GrantsNothing) {
    const GrantSet grants = make_empty_grant_set();
    EXPECT_TRUE(grants.allowed_commands.empty());
    EXPECT_TRUE(grants.denied_commands.empty());
    EXPECT_TRUE(grants.allowed_scopes.empty());
    EXPECT_TRUE(grants.denied_scopes.empty());
    EXPECT_FALSE(grants.own_command_acl);
}

// Scheme and host compare without regard to case, and only localhost under one of SCHEMES counts.
// Path, query and fragment are not inspected, even when they hold characters such as | { [ ` or a
// bad percent escape.
TEST(OwnPage, AddressForms) {
    struct Case {
        const char* url;
        bool own;
    };
    const Case cases[] = {
        {"game://localhost/index.html", true},
        {"game://localhost/levels/one.html?x=1#top", true},
        {"tvl://localhost/index.html", true},
        {"GAME://LocalHost/index.html", true},
        // What a page can put into its own address after it has loaded.
        {"game://localhost/index.html#a|b", true},
        {"game://localhost/index.html#{\"level\":1}", true},
        {"game://localhost/index.html?x=[1]", true},
        {"game://localhost/index.html?a=b|c^d`e#%", true},
        {"tvl://localhost/index.html#%zz", true},
        // Nothing of ours serves http or https: any local program could answer there.
        {"http://game.localhost/index.html", false},
        {"https://game.localhost/index.html", false},
        {"https://game.localhost:8443/index.html", false},
        {"http://tvl.localhost/", false},
        {"HTTP://GAME.LOCALHOST/", false},
        {"http://other.localhost/", false},
        {"http://localhost/", false},
        {"http://game.localhost.example.com/", false},
        {"http://xgame.localhost/", false},
        {"https://example.com/", false},
        {"file:///home/user/index.html", false},
        {"game://example.com/index.html", false},
        {"other://localhost/index.html", false},
        {"about:blank", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_own_page(c.url, SCHEMES), c.own) << c.url;
    }
}

// With an empty grant set and own_command_acl off, an own page reaches the dispatcher for any
// unprefixed name. Plugin-prefixed commands and the foreign pages listed are refused.
TEST(Admission, OwnCommandsFromOwnPagesReachTheDispatcherAndNothingElseDoes) {
    const AccessControl acl = make_access_control(make_permission_tables(), make_empty_grant_set());
    struct Case {
        const char* url;
        const char* command;
        bool dispatch;
    };
    const Case cases[] = {
        {"game://localhost/index.html", "gpu_info", true},
        {"tvl://localhost/index.html", "gpu_info", true},
        {"game://localhost/index.html?x=[1]#a|b", "toggle_fullscreen", true},
        {"https://game.localhost:9000/", "toggle_fullscreen", false},
        // Unknown names still go to the dispatcher, which answers "not found".
        {"game://localhost/index.html", "no_such_command", true},
        {"http://unregistered.localhost/", "toggle_fullscreen", false},
        {"https://example.com/", "lan_host_start", false},
        {"game://localhost/index.html", "plugin:window-placement|save_placement", false},
        {"game://localhost/index.html", "plugin:window|set_title", false},
        {"https://example.com/", "plugin:window-placement|restore_placement", false},
    };
    for (const Case& c : cases) {
        const Admission admission = admit_command(acl, c.url, c.command, SCHEMES);
        EXPECT_EQ(admission.dispatch, c.dispatch) << c.url << " " << c.command;
        // A dispatched command carries an empty refusal. A refused one always carries this single
        // message shape, naming the command exactly as given, plugin prefix included.
        if (c.dispatch) {
            EXPECT_EQ(admission.refusal, "");
        } else {
            EXPECT_EQ(admission.refusal, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

// Turning own_command_acl on subjects own pages to the grant maps. An allow entry admits the
// command; a deny entry for the same name wins over it.
TEST(Admission, OwnCommandAclMakesOwnPagesNeedGrants) {
    AccessControl acl = make_access_control(make_permission_tables(), make_empty_grant_set());
    acl.grants.own_command_acl = true;
    EXPECT_FALSE(admit_command(acl, "game://localhost/", "gpu_info", SCHEMES).dispatch);
    acl.grants.allowed_commands["gpu_info"] = {"grant"};
    EXPECT_TRUE(admit_command(acl, "game://localhost/", "gpu_info", SCHEMES).dispatch);
    // With gpu_info present in both maps, the deny takes precedence and the command is refused.
    acl.grants.denied_commands["gpu_info"] = {"grant"};
    EXPECT_FALSE(admit_command(acl, "game://localhost/", "gpu_info", SCHEMES).dispatch);
}

TEST(Admission, NotFoundNamesTheCommand) {
    // The name is embedded verbatim, so an empty name leaves two spaces between the words.
    EXPECT_EQ(command_not_found_message("lan_frobnicate"), "Command lan_frobnicate not found");
    EXPECT_EQ(command_not_found_message(""), "Command  not found");
}

}  // namespace
}  // namespace tvl::config
