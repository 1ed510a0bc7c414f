#pragma once

#include "shell/gtk/glib_ref.hpp"
#include "shell/saves/asked_downloads.hpp"
#include "shell/saves/player_input.hpp"
#include "shell/window.hpp"

#include <optional>
#include <string>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace tvl::shell::gtk {

class GtkApp;

// A GTK window filled by one WebKit browser view. Its state is what the window manager last reported,
// except full screen while a request for it is unanswered: then it is what the last request asked for,
// so that requests made one after the other build on each other.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkApp& app, WebKitWebContext* web_context, WindowOptions options);
    ~GtkShellWindow() override;

    const std::string& label() const override { return label_; }
    Result<void> show() override;
    Result<void> set_focus() override;
    Result<void> unminimize() override;
    Result<void> destroy() override;
    Result<bool> is_fullscreen() override;
    Result<void> set_fullscreen(bool fullscreen) override;
    Result<bool> is_maximized() override;
    Result<void> maximize() override;
    Result<WindowPlacement> placement() override;
    Result<void> apply_placement(const WindowPlacement& placement, WindowStateFlags flags) override;
    Result<void> open_in_default_browser(const std::string& url) override;

    // Loads the window's page; separate from construction so plugins can restore the placement first.
    void load();

    // Whether this window's browser view is that one.
    bool shows(const WebKitWebView* view) const;
    // A download that this window's view started: saved when it is one the window started itself for a
    // download link that the player's input allowed, or when its data is a page's of the program's own
    // and the player's input allows it now; handed to the navigation handler (which gives a web address
    // to the default browser) when it is a web address; refused otherwise. The window's download handler
    // is told of each save and each refusal.
    void download_started(WebKitDownload* download);

private:
    // The GLib signal handlers: they reach the window through the members below.
    struct Signals;

    WebKitUserContentManager* make_content_manager();
    void make_view(WebKitWebContext* web_context, WebKitUserContentManager* content);
    void make_window();
    void apply_initial_state();

    Result<void> require_alive() const;
    void request_fullscreen(bool fullscreen);

    void on_window_state(unsigned changed_mask, unsigned new_state);
    void on_configure();
    bool on_delete();
    void on_destroyed();
    // The main frame received its response from this address: false refuses it (the page stays).
    bool allow_main_frame_response(const std::string& url);
    // The main frame's load of this address failed: true when the page stays without an error page.
    bool keep_page_after_failed_load(const std::string& url);
    // The navigation gate stopped a navigation of the top frame to this address before it started.
    void main_frame_stopped(const std::string& url);
    // The navigation gate posted a message about a download link that a page followed.
    void download_link_message(const std::string& message);
    // The engine decides on a navigation to this address: true when it was a download link that a page
    // of the program's own asked for, which the window now saves itself or refuses, as the player's
    // input allows (the engine's navigation is then to be ignored).
    bool take_asked_download(const std::string& url);
    bool decide_new_window(const std::string& url);
    // Whether the address's scheme is one whose addresses the window saves.
    bool is_download_scheme(const std::string& url) const;
    // Whether the address is a blob: address of a page of the program's own schemes.
    bool is_own_data(const std::string& url) const;
    // Starts a download of the address itself and saves it under `name`.
    void start_download(const std::string& url, std::string name);
    // Saves the download under `name` (the engine's suggestion when empty).
    void save(WebKitDownload* download, std::string name);
    void download_ended(WebKitDownload* download);
    // The window is going: saves not yet ended end unsaved, and the handler is told so now.
    void abandon_saves();
    void on_command(const std::string& message, WebKitScriptMessageReply* reply, JSCContext* context);

    GtkApp& app_;
    std::string label_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool maximized_ = false;
    bool fullscreen_ = false;
    // What the last full-screen request asked for, until the window manager reports that state.
    std::optional<bool> fullscreen_requested_;
    bool iconified_ = false;
    // The main frame's load that the navigation handler refused at its response.
    std::optional<std::string> refused_url_;
    PlayerInput player_input_;
    AskedDownloads asked_downloads_;
    // Cancelled when the window goes: what waits to start a download then ends unsaved.
    ObjectRef<GCancellable> window_going_;
    // The downloads being saved (those the window started itself for download links from the moment it
    // asks the engine for them), until each ends.
    std::vector<ObjectRef<WebKitDownload>> saving_;
    // The size and position the window has when neither maximised nor in full screen.
    int normal_width_ = 0;
    int normal_height_ = 0;
    int normal_x_ = 0;
    int normal_y_ = 0;
};

}  // namespace tvl::shell::gtk
