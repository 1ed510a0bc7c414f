#pragma once

#include "config/access_control.hpp"

#include <span>
#include <string>
#include <string_view>

namespace tvl::config {

// Whether the page at this address is one of the program's own: a registered scheme (such as "game",
// or the shell's own scheme) with host "localhost". An http or https address is never the program's
// own, "{scheme}.localhost" included: nothing of ours serves those, and any local program could.
// The address is judged as the browser reports it, whatever its query and fragment hold.
bool is_own_page(std::string_view page_url, std::span<const std::string_view> registered_schemes);

// What the command bridge does with one call from a page.
struct Admission {
    bool dispatch = false;  // hand the call to the program's command dispatcher
    std::string refusal;    // the error the page gets when dispatch is false
};

// Decides one call: the program's own commands from its own pages go to the dispatcher without a grant;
// everything else, and every "plugin:" command, needs a grant.
Admission admit_command(const AccessControl& access_control, std::string_view page_url, std::string_view command,
                        std::span<const std::string_view> registered_schemes);

// The error a page gets when the dispatcher does not know the command.
std::string command_not_found_message(std::string_view command);

}  // namespace tvl::config
