/*
 * Builds one JavaScript source that runs own_bodies.js with the scheme settings, returns early
 * when that yields null, merges its result with page_realms.js's into `shared`, and passes
 * `shared` to each of the three body readers. All of it runs inside one arrow function, so none of
 * its names land in the page's globals.
 */
#include "shell/gtk/bodies/own_body_script.hpp"

#include "page_scripts.hpp"
#include "shell/gtk/bodies/body_input_stream.hpp"
#include "shell/gtk/script_call.hpp"

namespace tvl::shell::gtk {

std::string own_body_script(const std::vector<std::string_view>& schemes) {
    nlohmann::json protocols = nlohmann::json::array();
    for (const std::string_view scheme : schemes) {
        // Each scheme gets the trailing colon that URL protocols carry: "app" becomes "app:".
        protocols.push_back(std::string(scheme) + ":");
    }
    // The readers share what own_bodies.js and page_realms.js give them, in a scope of their own that
    // pages cannot see.
    const nlohmann::json settings = {{"protocols", protocols},
                                     {"streamedFromBytes", LARGE_BODY_BYTES},
                                     {"readerHeader", BODY_READER_HEADER},
                                     {"readerStream", BODY_READER_STREAM},
                                     {"readerBlocked", BODY_READER_BLOCKED}};
    std::string script = "(() => {\nconst own = " + call_script(scripts::OWN_BODIES, settings);
    script += "if (own === null) return;\nconst realms = " + call_script_with(scripts::PAGE_REALMS, "");
    // realms is spread last, so on a key both define, its value wins.
    script += "const shared = { ...own, ...realms };\n";
    for (const std::string_view reader : {scripts::WHOLE_BODY, scripts::FETCH_BODY, scripts::XHR_BODY}) {
        script += call_script_with(reader, "shared");
    }
    script += "})();\n";
    return script;
}

}  // namespace tvl::shell::gtk
