#pragma once

#include "shell/window.hpp"

namespace tvl::shell {

class App;

// A part of the shell that hooks into the application's life. Hooks run on the main thread.
class Plugin {
public:
    virtual ~Plugin() = default;

    // When the application starts, before the event loop and the setup hook.
    virtual void on_start(App&) {}
    // When a window has been made, before it is returned to whoever asked for it.
    virtual void on_window_created(App&, Window&) {}
    // When the event loop has ended, before the process ends.
    virtual void on_exit(App&) {}
};

}  // namespace tvl::shell
