#pragma once

#include "config/context.hpp"
#include "platform/file_lock.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace tvl::shell::gtk {

class GtkShellWindow;

// The application on GTK 3 + WebKitGTK: owns the context, the registrations, the windows and the one
// web context that all windows share.
class GtkApp final : public App {
public:
    GtkApp(config::Context context, AppBuilder::Registrations registrations);
    ~GtkApp() override;

    const std::string& identifier() const override { return context_.app_config.identifier; }
    std::vector<WindowPtr> windows() override;
    WindowPtr get_window(std::string_view label) override;
    Result<WindowPtr> create_window(WindowOptions options) override;
    Result<std::filesystem::path> resource_dir() override;
    Result<std::filesystem::path> roaming_data_dir() override;
    Result<std::filesystem::path> local_data_dir() override;
    void request_exit(int code) override;
    Result<void> save_window_state(WindowStateFlags flags) override;

    // Registers the states and runs the plugins' start hooks; needs no display.
    void start();
    // Once GTK is initialised: runs the setup hook and the event loop; gives the exit code.
    int run();

    // Called by the windows.
    void handle_command(GtkShellWindow& window, const std::string& page_url, const std::string& call_json,
                        std::function<void(CommandOutcome)> answer);
    void window_closing(GtkShellWindow& window);
    void window_destroyed(GtkShellWindow& window);

    const config::Context& context() const { return context_; }
    // Whether the caller runs on the thread that made the application and runs its event loop.
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // The schemes whose requests the program answers itself: the registered ones and the shell's own.
    const std::vector<std::string_view>& own_schemes() const { return own_schemes_; }

private:
    Result<WebKitWebContext*> web_context();
    // A download began in the web context: the window whose view started it decides what becomes of it.
    void download_started(WebKitDownload* download);
    void quit(int code);

    config::Context context_;
    AppBuilder::Registrations parts_;
    std::vector<std::string_view> own_schemes_;
    std::vector<std::shared_ptr<GtkShellWindow>> windows_;
    WebKitWebContext* web_context_ = nullptr;
    platform::FileLock data_folder_lock_;
    std::thread::id main_thread_;
    int exit_code_ = 0;
    bool quitting_ = false;
};

}  // namespace tvl::shell::gtk
