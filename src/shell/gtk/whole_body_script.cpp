/*
 * Builds the main-world whole_body script, handing it each scheme as a URL protocol string.
 */
#include "shell/gtk/whole_body_script.hpp"

#include "page_scripts.hpp"
#include "shell/gtk/script_call.hpp"

namespace tvl::shell::gtk {

std::string whole_body_script(const std::vector<std::string_view>& schemes) {
    nlohmann::json protocols = nlohmann::json::array();
    for (const std::string_view scheme : schemes) {
        // For example, "blob" becomes "blob:", the form that URL.protocol takes.
        protocols.push_back(std::string(scheme) + ":");
    }
    return call_script(scripts::WHOLE_BODY, {{"protocols", protocols}});
}

}  // namespace tvl::shell::gtk
