#include "shell/app_builder.hpp"

#include "shell/gtk/browser_args.hpp"
#include "shell/gtk/gtk_app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace tvl::shell {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_.plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, UriSchemeHandler handler) {
    parts_.schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    parts_.command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    parts_.setup_hook = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::browser_process_args(std::string args) {
    parts_.browser_process_args = std::move(args);
    return *this;
}

ShellError AppBuilder::run(config::Context context) && {
    gtk::apply_browser_args(parts_.browser_process_args);
    gtk::GtkApp app(std::move(context), std::move(parts_));
    // The single-instance guard needs no display: a second launch hands over to the running instance
    // even where it could not open a window of its own.
    app.start();
    if (!gtk_init_check(nullptr, nullptr)) {
        return failure("cannot open a display: GTK could not be initialised (is DISPLAY set?)");
    }
    const int code = app.run();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace tvl::shell
