/*
 * Runs the shell application on GTK and WebKitGTK. It holds the windows and creates, on first
 * need, the one web context that every window shares. It passes page commands through access
 * control to the registered command handler, and it drives start, the event loop and exit.
 * AppBuilder::run fixes the order: browser arguments into the environment, then start without a
 * display, then GTK initialisation, then run. Windows call back into handle_command,
 * window_closing and window_destroyed. quit runs the plugins' exit hooks, destroys the windows and
 * leaves the loop, and it does so only once.
 */
#include "shell/gtk/gtk_app.hpp"

#include "config/command_admission.hpp"
#include "platform/executable_path.hpp"
#include "platform/file_lock.hpp"
#include "platform/user_dirs.hpp"
#include "shell/gtk/bodies/uri_schemes.hpp"
#include "shell/gtk/browser_args.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/placement/window_placement.hpp"
#include "shell/shell_scheme.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>

namespace tvl::shell::gtk {
namespace {

namespace fs = std::filesystem;

// When the call holds a "bytes" string, it is decoded from base64 into raw bytes; the page bridge
// sends buffers that way. Otherwise the "args" member is passed on, or an empty object when there
// is none.
CommandArgs command_args(const nlohmann::json& call) {
    if (const auto bytes = call.find("bytes"); bytes != call.end() && bytes->is_string()) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &length);
        std::vector<std::uint8_t> payload(decoded, decoded + length);
        g_free(decoded);
        return payload;
    }
    const auto args = call.find("args");
    return args == call.end() ? nlohmann::json::object() : *args;
}

// The pixels are read as unpadded 8-bit RGBA rows, so the stride is width*4. Example: a 32x32 icon
// has a stride of 128 and takes 4096 bytes. A missing or zero-sized icon leaves GTK's default icon
// in place.
void set_default_icon(const std::optional<platform::RgbaImage>& icon) {
    if (!icon || icon->width == 0 || icon->height == 0) {
        return;
    }
    GBytes* pixels = g_bytes_new(icon->pixels.data(), icon->pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                  static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    // GTK keeps its own reference to the default icon, so both local references are dropped
    // afterwards.
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
}

// Gives the base folder joined with the application identifier. The call fails when the platform
// found no base folder.
Result<fs::path> per_user_folder(std::optional<fs::path> base, const std::string& identifier, const char* what) {
    if (!base) {
        return failure(fmt::format("cannot resolve the {} folder: neither its XDG variable nor HOME is set", what));
    }
    return *base / identifier;
}

}  // namespace

// The own schemes are the registered scheme names followed by SHELL_SCHEME. The views point into
// the names held in parts_.schemes, so they stay valid only while that container is left
// unchanged.
GtkApp::GtkApp(config::Context context, AppBuilder::Registrations registrations)
    : context_(std::move(context)), parts_(std::move(registrations)), main_thread_(std::this_thread::get_id()) {
    for (const auto& [scheme, handler] : parts_.schemes) {
        own_schemes_.push_back(scheme);
    }
    own_schemes_.push_back(SHELL_SCHEME);
}

// The windows are released first, so their destructors run while the web context is still
// referenced.
GtkApp::~GtkApp() {
    windows_.clear();
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

std::vector<WindowPtr> GtkApp::windows() { return {windows_.begin(), windows_.end()}; }

WindowPtr GtkApp::get_window(std::string_view label) {
    // Returns the first window with the label. Labels are unique because create_window refuses
    // duplicates.
    const auto found = std::ranges::find(windows_, label, [](const auto& window) { return window->label(); });
    return found == windows_.end() ? nullptr : *found;
}

// The web context is made once, lazily. A failure before it is made leaves web_context_ null, so
// the next call tries again.
Result<WebKitWebContext*> GtkApp::web_context() {
    if (web_context_ != nullptr) {
        return web_context_;
    }
    auto local = local_data_dir();
    if (!local) {
        return local.error();
    }
    const fs::path data_folder = *local / "EBWebView";
    std::error_code error;
    fs::create_directories(data_folder, error);
    if (error) {
        return failure(fmt::format("cannot create the browser data folder {}: {}", data_folder.string(),
                                   error.message()));
    }
    // Held while the browser uses the folder, so that a new copy of the program waits for it.
    data_folder_lock_ = platform::try_lock_file(data_folder / "lockfile", true);

    // Browser data and cache go to separate subfolders of the data folder.
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", (data_folder / "data").c_str(), "base-cache-directory",
                                        (data_folder / "cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Every scheme is registered on the context before any view uses it.
    for (const auto& [scheme, handler] : parts_.schemes) {
        register_uri_scheme(web_context_, *this, scheme, handler);
    }
    // The shell's own scheme answers each request from the embedded assets, keyed by the request's
    // URI.
    register_uri_scheme(web_context_, *this, std::string(SHELL_SCHEME),
                        [this](App&, HttpRequest request, UriSchemeResponder responder) {
                            responder.respond(serve_embedded_asset(context_.assets, request.uri));
                        });
    // The raw `this` passed to the handler is valid because the destructor releases the context.
    g_signal_connect(web_context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer app) {
                         static_cast<GtkApp*>(app)->download_started(download);
                     }),
                     this);
    return web_context_;
}

// Finds the window whose view started the download. A download from any other view is cancelled.
void GtkApp::download_started(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto window = std::ranges::find_if(windows_, [view](const auto& entry) { return entry->shows(view); });
    if (window == windows_.end()) {
        // Nothing of the program asked for it, and no window could tell of it.
        webkit_download_cancel(download);
        return;
    }
    (*window)->download_started(download);
}

// The label check comes first, so a duplicate label never causes the web context to be made.
Result<WindowPtr> GtkApp::create_window(WindowOptions options) {
    if (get_window(options.label)) {
        return failure(fmt::format("a window with the label `{}` already exists", options.label));
    }
    auto web = web_context();
    if (!web) {
        return web.error();
    }
    auto window = std::make_shared<GtkShellWindow>(*this, *web, std::move(options));
    windows_.push_back(window);
    // Plugins see the window before its first page loads.
    for (const auto& plugin : parts_.plugins) {
        plugin->on_window_created(*this, *window);
    }
    window->load();
    return WindowPtr(window);
}

Result<fs::path> GtkApp::resource_dir() {
    std::error_code error;
    const fs::path executable = platform::executable_path(error);
    if (error) {
        return failure(fmt::format("cannot find the executable's path: {}", error.message()));
    }
    // The resource folder is the folder that holds the executable.
    return executable.parent_path();
}

Result<fs::path> GtkApp::roaming_data_dir() {
    return per_user_folder(platform::roaming_data_base(), identifier(), "configuration");
}

Result<fs::path> GtkApp::local_data_dir() {
    return per_user_folder(platform::local_data_base(), identifier(), "local data");
}

// Hands quit to the main thread, so any thread may ask the program to exit.
void GtkApp::request_exit(int code) {
    run_on_main_thread([this, code] { quit(code); });
}

// When several registered plugins are window-placement plugins, the last one wins.
Result<void> GtkApp::save_window_state(WindowStateFlags flags) {
    WindowPlacementPlugin* placement = nullptr;
    for (const auto& plugin : parts_.plugins) {
        if (auto* found = dynamic_cast<WindowPlacementPlugin*>(plugin.get())) {
            placement = found;
        }
    }
    if (placement == nullptr) {
        return failure("the window-placement plugin is not registered");
    }
    if (on_main_thread()) {
        return placement->save(*this, flags);
    }
    // Off the main thread, the caller blocks until the main thread has saved. That wait is what
    // keeps the reference captures valid.
    std::promise<Result<void>> saved;
    run_on_main_thread([&] { saved.set_value(placement->save(*this, flags)); });
    return saved.get_future().get();
}

void GtkApp::handle_command(GtkShellWindow& window, const std::string& page_url, const std::string& call_json,
                            std::function<void(CommandOutcome)> answer) {
    // Parsing does not throw. Invalid JSON gives a discarded value, which fails the object check.
    const nlohmann::json call = nlohmann::json::parse(call_json, nullptr, false);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        answer(CommandOutcome::failure("malformed command call"));
        return;
    }
    const std::string name = call["cmd"].get<std::string>();
    // Admission is judged on the page address the relay sent, the command name and the program's
    // own schemes.
    const config::Admission admission =
        config::admit_command(context_.access_control, page_url, name, own_schemes_);
    if (!admission.dispatch) {
        answer(CommandOutcome::failure(admission.refusal));
        return;
    }
    CommandReply reply(std::move(answer));
    // The handler returns whether it knows the command. With no handler, or an unknown command,
    // the call is rejected with a not-found message.
    const bool known = parts_.command_handler &&
                       parts_.command_handler(*this, CommandCall{name, command_args(call), get_window(window.label()), reply});
    if (!known) {
        reply.reject(config::command_not_found_message(name));
    }
}

void GtkApp::window_closing(GtkShellWindow& window) {
    // Closing the only window quits with code 0. Any other close destroys just that window, and
    // its destroy signal then removes it through window_destroyed.
    if (windows_.size() == 1 && windows_.front().get() == &window) {
        quit(0);
    } else {
        window.destroy();
    }
}

void GtkApp::window_destroyed(GtkShellWindow& window) {
    // Dropping the shared pointer may destroy the window object.
    std::erase_if(windows_, [&](const auto& entry) { return entry.get() == &window; });
}

void GtkApp::quit(int code) {
    // Guards against running twice. This matters because destroying windows can lead back here.
    if (quitting_) {
        return;
    }
    quitting_ = true;
    exit_code_ = code;
    for (const auto& plugin : parts_.plugins) {
        plugin->on_exit(*this);
    }
    // windows() is a copy, so removals made while destroying windows do not disturb this loop.
    for (const WindowPtr& window : windows()) {
        window->destroy();
    }
    // quit can run before the loop starts, for instance from a start hook. In that case there is
    // no loop to leave, and run skips gtk_main.
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

void GtkApp::start() {
    // States are registered before any plugin's start hook runs.
    for (const auto& register_state : parts_.states) {
        register_state(*this);
    }
    for (const auto& plugin : parts_.plugins) {
        plugin->on_start(*this);
    }
}

int GtkApp::run() {
    set_default_icon(context_.default_window_icon);
    if (parts_.setup_hook) {
        // The setup hook runs once the event loop has started.
        g_idle_add(
            [](gpointer data) {
                auto* app = static_cast<GtkApp*>(data);
                if (auto result = app->parts_.setup_hook(*app); !result) {
                    std::cerr << "Failed to setup app: " << result.error().message << std::endl;
                    std::exit(1);
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }
    if (!quitting_) {
        gtk_main();
    }
    return exit_code_;
}

}  // namespace tvl::shell::gtk

namespace tvl::shell {

// The builder's run is the GTK shell's, defined beside the application it makes: the shell's interface,
// where the builder's registrations are, includes nothing of its implementation.
ShellError AppBuilder::run(config::Context context) && {
    // The environment is changed here, before anything has started a thread.
    gtk::apply_browser_args(parts_.browser_process_args);
    gtk::GtkApp app(std::move(context), std::move(parts_));
    // The single-instance guard needs no display: a second launch hands over to the running instance
    // even where it could not open a window of its own.
    app.start();
    if (!gtk_init_check(nullptr, nullptr)) {
        return failure("cannot open a display: GTK could not be initialised (is DISPLAY set?)");
    }
    // The process ends with the loop's code. The ShellError return is reached only when no display
    // can be opened.
    const int code = app.run();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace tvl::shell
