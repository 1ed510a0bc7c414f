#pragma once

#include "config/embedded_assets.hpp"
#include "shell/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tvl::shell::gtk {

// Hands each request of the scheme to the handler; the response, given from any thread, is completed
// on the main thread.
void register_uri_scheme(WebKitWebContext* web_context, App& app, const std::string& scheme,
                         UriSchemeHandler handler);

// The answer of the shell's own scheme: the embedded file at the request's path, or 404.
HttpResponse serve_embedded_asset(const config::EmbeddedAssets& assets, const std::string& uri);

}  // namespace tvl::shell::gtk
