/*
 * Builds the navigation gate's script for a window and switches on the WebKit features the gate
 * needs. navigation_gate_script fills the gate's script template with the handler names and key
 * length from navigation_gate.hpp and with the caller's scheme lists. enable_navigation_gate works
 * on a view's settings, so it has to be applied to the settings of every view that carries the
 * gate script.
 */
#include "shell/gtk/bridge/navigation_gate.hpp"

#include "page_scripts.hpp"
#include "shell/gtk/script_call.hpp"
#include "shell/saves/asked_downloads.hpp"

#include <webkit2/webkit2.h>

namespace tvl::shell::gtk {
namespace {

// Searches WebKit's full feature list by identifier and sets every match. An identifier that is
// not in the list changes nothing. The list is released after the search.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

std::string navigation_gate_script(const std::vector<std::string>& schemes,
                                  const std::vector<std::string>& download_schemes,
                                  const std::vector<std::string_view>& own_schemes) {
    // Each value is handed to the script by the name that the template reads it under.
    return call_script(scripts::NAVIGATION_GATE, {{"handler", NAVIGATION_GATE_HANDLER},
                                                  {"downloadHandler", DOWNLOAD_GATE_HANDLER},
                                                  {"keyBytes", DOWNLOAD_KEY_BYTES},
                                                  {"schemes", schemes},
                                                  {"downloadSchemes", download_schemes},
                                                  {"ownSchemes", own_schemes}});
}

void enable_navigation_gate(WebKitSettings* settings) {
    set_feature(settings, "NavigationAPI", true);
    set_feature(settings, "LinkPreconnect", false);
}

}  // namespace tvl::shell::gtk
