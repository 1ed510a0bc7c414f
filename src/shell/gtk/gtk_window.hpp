#pragma once

#include "shell/download_allowance.hpp"
#include "shell/gtk/glib_ref.hpp"
#include "shell/window.hpp"

#include <optional>
#include <string>
#include <vector>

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

    // Loads the window's page; separate from construction so plugins can restore the placement first.
    void load();

    // Whether this window's browser view is that one.
    bool shows(const WebKitWebView* view) const;
    // A download that this window's view started: saved when the player's input allows one and its
    // scheme is one the window saves, handed to the navigation handler (which gives a web address to
    // the default browser) when only the scheme is not, and refused otherwise. The window's download
    // handler is told of each save and each refusal.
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
    bool decide_new_window(const std::string& url);
    // Whether the address's scheme is one whose addresses the window saves.
    bool is_download_scheme(const std::string& url) const;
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
    DownloadAllowance download_allowance_;
    // The downloads being saved, until each ends.
    std::vector<ObjectRef<WebKitDownload>> saving_;
    // The size and position the window has when neither maximised nor in full screen.
    int normal_width_ = 0;
    int normal_height_ = 0;
    int normal_x_ = 0;
    int normal_y_ = 0;
};

}  // namespace tvl::shell::gtk
