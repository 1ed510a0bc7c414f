/*
 * Calls back once a page's blob: data has reached the engine: it has the page fetch the address in
 * the bridge world and waits for that fetch to settle. The callback travels on the heap as the
 * async call's user data, and on_read takes it over.
 */
#include "shell/gtk/saves/page_data_barrier.hpp"

#include "shell/gtk/bridge/bridge_scripts.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace tvl::shell::gtk {
namespace {

// Only the response is waited for: its body is let go at once, so that a large blob is not read.
constexpr const char* READ_SCRIPT = "return fetch(address).then((response) => response.body?.cancel(), () => {});";

void on_read(GObject* view, GAsyncResult* result, gpointer data) {
    // The unique_ptr takes over the callback that when_page_data_reached_engine allocated and
    // frees it after it runs.
    const std::unique_ptr<std::function<void(bool)>> reached(static_cast<std::function<void(bool)>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // Only a cancellation gives false; any other error, like a result from the script, gives true.
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    (*reached)(!cancelled);
}

}  // namespace

void when_page_data_reached_engine(WebKitWebView* view, const std::string& address, GCancellable* cancellable,
                                   std::function<void(bool)> reached) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // The script reads `address` as a named argument of the function body, built here as a
    // vardict.
    g_variant_builder_add(&arguments, "{sv}", "address", g_variant_new_string(address.c_str()));
    webkit_web_view_call_async_javascript_function(view, READ_SCRIPT, -1, g_variant_builder_end(&arguments),
                                                   BRIDGE_WORLD, nullptr, cancellable, on_read,
                                                   new std::function<void(bool)>(std::move(reached)));
}

}  // namespace tvl::shell::gtk
