/*
 * Builds the permission tables for the shell's built-in command groups and the window-placement
 * plugin, and packs them with a grant set into one access-control record. Each group's command
 * list goes through make_table, which gives every command an allow and a deny permission keyed by
 * identifier. The allow permissions of the group's first default_count commands form its default
 * set. make_permission_tables adds a core "shell" table with no permissions of its own, whose
 * default set points at the other groups' default sets, then adds one table per group key.
 */
#include "config/access_control.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace tvl::config {
namespace {

// A command group: its key and its commands; the first `default_count` commands form its default set.
struct CommandGroup {
    std::string_view key;
    // Refers to one of the static arrays below, so the group owns nothing and the array order
    // decides which commands are default.
    std::span<const std::string_view> commands;
    // Counts from the front of `commands`; a count larger than the list puts every command in the
    // default set, since make_table stops at the list's end.
    std::size_t default_count;
};

// Order matters: only the first 8 entries, up to "locale", are in this group's default set.
constexpr std::string_view APPLICATION[] = {
    "app_name", "app_version", "shell_version", "app_identifier", "color_scheme", "default_icon", "package_kind",
    "locale", "show_app", "hide_app", "quit", "relaunch", "set_color_scheme", "data_stores", "remove_data_store",
    "set_taskbar_visible",
};
constexpr std::string_view EVENTS[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view IMAGES[] = {"image_from_bytes", "image_from_path", "image_rgba", "image_size",
                                       "image_release"};
constexpr std::string_view MENUS[] = {
    "menu_create",         "menu_append",           "menu_prepend",          "menu_insert",
    "menu_remove",         "menu_remove_at",        "menu_items",            "menu_get",
    "menu_popup",          "menu_set_as_app_menu",  "menu_set_as_window_menu", "menu_release",
    "item_text",           "item_set_text",         "item_is_enabled",       "item_set_enabled",
    "item_set_accelerator", "item_is_checked",      "item_set_checked",      "item_set_icon",
    "submenu_set_as_window_list", "submenu_set_as_help_menu",
};
constexpr std::string_view PATHS[] = {"resolve", "resolve_folder", "normalize", "join",
                                      "parent",  "file_name",      "extension", "is_absolute"};
constexpr std::string_view RESOURCES[] = {"release_resource"};
constexpr std::string_view TRAY[] = {
    "tray_create",     "tray_by_id",      "tray_remove",        "tray_set_icon",
    "tray_set_menu",   "tray_set_tooltip", "tray_set_title",    "tray_set_visible",
    "tray_set_temp_folder", "tray_set_icon_template", "tray_set_menu_on_left_click", "tray_release",
};
// Only the first 4 entries, the queries from "webviews" to "webview_zoom", are in the default set.
constexpr std::string_view WEB_VIEW[] = {
    "webviews",         "webview_position", "webview_size",       "webview_zoom",
    "webview_create",   "webview_print",    "webview_reparent",   "webview_set_position",
    "webview_set_size", "webview_set_focus", "webview_hide",      "webview_show",
    "webview_close",    "webview_set_zoom", "webview_set_background", "webview_clear_data",
    "webview_set_auto_resize", "webview_reload",
};
// The 28 queries come first so that a default_count of 28 covers exactly them and none of the
// changes.
constexpr std::string_view WINDOW[] = {
    // Queries (the default set).
    "windows", "window_by_label", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
    "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "is_always_on_bottom",
    "is_skipping_taskbar", "title", "theme", "current_monitor", "primary_monitor", "monitor_at_point",
    "monitors", "cursor_position",
    // Changes.
    "create_window", "center", "request_attention", "set_resizable", "set_maximizable", "set_minimizable",
    "set_closable", "set_title", "maximize", "unmaximize", "toggle_maximize", "minimize", "unminimize", "show",
    "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
    "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size", "set_max_size",
    "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
    "set_enabled", "set_icon", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
    "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
    "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_title_bar_style", "set_theme",
    "set_background_color", "set_on_all_workspaces", "set_opacity", "request_redraw",
};
constexpr std::string_view WINDOW_PLACEMENT[] = {"placement_file_name", "restore_placement", "save_placement"};

// Every group except shell:application (8 of 16) and shell:webview and shell:window puts its whole
// list in the default set, because its count equals its list's length.
constexpr CommandGroup GROUPS[] = {
    {"shell:application", APPLICATION, 8}, {"shell:events", EVENTS, 4},     {"shell:images", IMAGES, 5},
    {"shell:menus", MENUS, 22},            {"shell:paths", PATHS, 8},       {"shell:resources", RESOURCES, 1},
    {"shell:tray", TRAY, 12},              {"shell:webview", WEB_VIEW, 4},  {"shell:window", WINDOW, 28},
    {"window-placement", WINDOW_PLACEMENT, 3},
};

// The core set has no permissions of its own; its default set gathers these groups' default sets.
constexpr std::string_view CORE_KEY = "shell";
// window-placement is left out, so "shell:default" does not pull in the plugin's default set; each
// entry becomes "<key>:default", for example "shell:paths:default".
constexpr std::string_view CORE_DEFAULT_MEMBERS[] = {"shell:paths",  "shell:events", "shell:window",
                                                     "shell:webview", "shell:application", "shell:images",
                                                     "shell:resources", "shell:menus", "shell:tray"};

// Underscores in both parts turn into dashes: "allow" with "set_title" gives "allow-set-title".
std::string permission_identifier(std::string_view verdict, std::string_view command) {
    std::string identifier = std::string(verdict) + "-" + std::string(command);
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    return identifier;
}

// The table holds two permissions per command; a deny permission is never put in the default set.
PermissionTable make_table(const CommandGroup& group) {
    PermissionTable table;
    table.default_set.identifier = "default";
    for (std::size_t i = 0; i < group.commands.size(); ++i) {
        const std::string command(group.commands[i]);
        Permission allow{permission_identifier("allow", command), {command}, {}};
        Permission deny{permission_identifier("deny", command), {}, {command}};
        if (i < group.default_count) {
            // The identifier is copied into the default set here, before `allow` is moved into the
            // map below.
            table.default_set.permissions.push_back(allow.identifier);
        }
        // emplace leaves an existing entry in place, so a repeated identifier keeps its first
        // permission.
        table.permissions.emplace(allow.identifier, std::move(allow));
        table.permissions.emplace(deny.identifier, std::move(deny));
    }
    return table;
}

}  // namespace

PermissionTables make_permission_tables() {
    PermissionTables tables;
    PermissionTable core;
    core.default_set.identifier = "default";
    for (std::string_view member : CORE_DEFAULT_MEMBERS) {
        core.default_set.permissions.push_back(std::string(member) + ":default");
    }
    // The core table has an empty permission map; only its default set carries anything.
    tables.emplace(CORE_KEY, std::move(core));
    for (const CommandGroup& group : GROUPS) {
        // The map orders tables by key, whatever order they are inserted in.
        tables.emplace(group.key, make_table(group));
    }
    return tables;
}

GrantSet make_empty_grant_set() { return GrantSet{}; }

AccessControl make_access_control(PermissionTables tables, GrantSet grants) {
    return AccessControl{std::move(tables), std::move(grants)};
}

}  // namespace tvl::config
