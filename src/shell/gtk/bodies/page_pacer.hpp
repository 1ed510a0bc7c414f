#pragma once

#include "shell/bodies/read_pacer.hpp"

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace tvl::shell::gtk {

// The pacer of the page that `view` shows, made on first use and kept as long as the view (main
// thread only). Its round trips evaluate a trivial script in an isolated world of the view's top
// frame: the engine sends it on the same connection as the body pieces, behind every piece already
// sent, so its answer means the page's process has handled them.
std::shared_ptr<ReadPacer> page_pacer(WebKitWebView* view);

// The pacer's timer: calls `due` from the default main loop once `after` has passed.
void after_on_main_loop(ReadPacer::Clock::duration after, std::function<void()> due);

}  // namespace tvl::shell::gtk
