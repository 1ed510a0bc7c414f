#pragma once

#include "shell/window.hpp"

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tvl::shell::gtk {

class GtkApp;

// A GTK window filled by one WebKit browser view. Its state is what the window manager last reported,
// never what was only asked for.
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

    // Signal handlers.
    void on_window_state(unsigned changed_mask, unsigned new_state);
    void on_configure();
    bool on_delete();
    void on_destroyed();
    bool decide_navigation(const std::string& url);
    bool decide_new_window(const std::string& url);
    void on_command(const std::string& message, void* reply, void* js_context);

private:
    Result<void> require_alive() const;

    GtkApp& app_;
    std::string label_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool iconified_ = false;
    // The size and position the window has when neither maximised nor in full screen.
    int normal_width_ = 0;
    int normal_height_ = 0;
    int normal_x_ = 0;
    int normal_y_ = 0;
};

}  // namespace tvl::shell::gtk
