#include "shell/gtk/navigation_gate.hpp"

#include "shell/download_allowance.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace tvl::shell::gtk {
namespace {

// Same-document changes (hash, history state) never leave the page, a download of the page's own
// data does not either (the window is told of it, to weigh it against the player's input while the
// page asks), and a navigation that cannot be cancelled is left to the judgement at its response.
constexpr std::string_view GATE_SCRIPT = R"JS(((schemes, downloadSchemes) => {{
  if (typeof navigation === 'undefined') return;
  const handler = window.webkit.messageHandlers.{handler};
  const downloads = window.webkit.messageHandlers.{download_handler};
  navigation.addEventListener('navigate', (event) => {{
    if (event.destination.sameDocument || !event.cancelable) return;
    const address = event.destination.url;
    const scheme = new URL(address).protocol.slice(0, -1);
    if (schemes.includes(scheme)) return;
    if (event.downloadRequest !== null && downloadSchemes.includes(scheme)) {{
      downloads.postMessage(address.slice(0, {key_bytes}));
      return;
    }}
    event.preventDefault();
    handler.postMessage(address);
  }});
}})({schemes}, {download_schemes});
)JS";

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
                                  const std::vector<std::string>& download_schemes) {
    return fmt::format(GATE_SCRIPT, fmt::arg("handler", NAVIGATION_GATE_HANDLER),
                       fmt::arg("download_handler", DOWNLOAD_GATE_HANDLER), fmt::arg("key_bytes", DOWNLOAD_KEY_BYTES),
                       fmt::arg("schemes", nlohmann::json(schemes).dump()),
                       fmt::arg("download_schemes", nlohmann::json(download_schemes).dump()));
}

void enable_navigation_gate(WebKitSettings* settings) {
    set_feature(settings, "NavigationAPI", true);
    set_feature(settings, "LinkPreconnect", false);
}

}  // namespace tvl::shell::gtk
