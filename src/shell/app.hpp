#pragma once

#include "shell/command.hpp"
#include "shell/http.hpp"
#include "shell/result.hpp"
#include "shell/state_registry.hpp"
#include "shell/uri_scheme_responder.hpp"
#include "shell/window.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell {

// The running application as the program sees it. Both the GTK shell and the in-memory shell of the
// tests implement it. Window work happens on the main thread; the calls marked "any thread" may come
// from other threads too.
class App : public StateRegistry {
public:
    virtual ~App() = default;

    // The application identifier, which names the per-user folders and the single-instance guard.
    virtual const std::string& identifier() const = 0;

    // The open windows, in the order they were made.
    virtual std::vector<WindowPtr> windows() = 0;
    virtual WindowPtr get_window(std::string_view label) = 0;
    virtual Result<WindowPtr> create_window(WindowOptions options) = 0;

    // Path resolver: the folder of the application's resources, and the per-user folders
    // named after the application identifier.
    virtual Result<std::filesystem::path> resource_dir() = 0;
    virtual Result<std::filesystem::path> roaming_data_dir() = 0;
    virtual Result<std::filesystem::path> local_data_dir() = 0;

    // Ends the event loop; the process then ends with the code. Any thread.
    virtual void request_exit(int code) = 0;
    // Saves the placement of every open window through the window-placement plugin. Any thread;
    // returns once it is saved.
    virtual Result<void> save_window_state(WindowStateFlags flags) = 0;
};

using UriSchemeHandler = std::function<void(App& app, HttpRequest request, UriSchemeResponder responder)>;
// The program's command dispatcher: true when it took the call, false when it does not know the name.
using CommandHandler = std::function<bool(App& app, CommandCall call)>;
using SetupHook = std::function<Result<void>(App& app)>;

}  // namespace tvl::shell
