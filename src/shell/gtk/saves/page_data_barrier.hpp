#pragma once

#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace tvl::shell::gtk {

// Calls `reached` once the page's data at a blob: address has reached the engine's network process. The
// page hands a blob's data there on a connection of its own, and a download that the window starts
// itself goes there another way, which may come first: a 30 MiB blob made in the click was not there
// yet ("gone"). A read of the address by the page, once answered, came behind the data. `reached` gets
// false when `cancellable` was cancelled first (the window went away), true otherwise, also when the
// read failed (the page can no longer read it, and waiting longer would not help).
void when_page_data_reached_engine(WebKitWebView* view, const std::string& address, GCancellable* cancellable,
                                   std::function<void(bool)> reached);

}  // namespace tvl::shell::gtk
