#include "shell/gtk/bodies/page_pacer.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <utility>

namespace tvl::shell::gtk {
namespace {

// A world of its own, so that the round trips touch neither the page's scripts nor the bridge's.
constexpr const char* PACING_WORLD = "tvl-pacing";
constexpr const char* PACER_KEY = "tvl-read-pacer";

void on_round_trip_answered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
    // A failed round trip (the page went away, say) still means that what was sent before it is gone.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        g_object_unref(value);
    }
    (*answered)();
}

ReadPacer::RoundTrip round_trip_through(WebKitWebView* view) {
    // The pacer lives as long as the view, but a body's stream may hold it a little longer.
    auto weak_view = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(weak_view.get(), view);
    return [weak_view](std::function<void()> answered) {
        auto* live = static_cast<WebKitWebView*>(g_weak_ref_get(weak_view.get()));
        if (live == nullptr) {
            return false;
        }
        webkit_web_view_evaluate_javascript(live, "0", -1, PACING_WORLD, nullptr, nullptr, on_round_trip_answered,
                                            new std::function<void()>(std::move(answered)));
        g_object_unref(live);
        return true;
    };
}

}  // namespace

void after_on_main_loop(ReadPacer::Clock::duration after, std::function<void()> due) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(due)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::shared_ptr<ReadPacer> page_pacer(WebKitWebView* view) {
    if (auto* held = static_cast<std::shared_ptr<ReadPacer>*>(g_object_get_data(G_OBJECT(view), PACER_KEY))) {
        return *held;
    }
    auto* made = new std::shared_ptr<ReadPacer>(ReadPacer::create(round_trip_through(view), after_on_main_loop));
    g_object_set_data_full(G_OBJECT(view), PACER_KEY, made,
                           [](gpointer data) { delete static_cast<std::shared_ptr<ReadPacer>*>(data); });
    return *made;
}

}  // namespace tvl::shell::gtk
