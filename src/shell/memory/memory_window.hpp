#pragma once

#include "shell/window.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvl::shell {

// The operations of a window, to script failures and to read back what was asked of a window.
enum class WindowOperation {
    Show,
    SetFocus,
    Unminimize,
    Destroy,
    IsFullscreen,
    SetFullscreen,
    IsMaximized,
    Maximize,
    Placement,
    ApplyPlacement,
    OpenInDefaultBrowser,
};

// A window of the in-memory shell: a record of its options and its state. Operations change the state
// as a window manager would, unless a failure was scripted for them.
class MemoryWindow final : public Window {
public:
    // `on_destroy` is called when the window is destroyed, so that the application forgets it.
    MemoryWindow(WindowOptions options, std::function<void(const MemoryWindow&)> on_destroy);

    const std::string& label() const override { return options_.label; }
    const WindowOptions& options() const { return options_; }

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
    // Records the address as opened, unless a refusal was scripted (as when no input of the player's
    // allows it).
    Result<void> open_in_default_browser(const std::string& url) override;

    // Makes every later call of the operation fail with the text, and leave the state as it is.
    void fail(WindowOperation operation, std::string error);

    // The state as the operations left it.
    const WindowPlacement& state() const { return state_; }
    bool focused() const { return focused_; }
    bool minimized() const { return minimized_; }
    bool destroyed() const { return destroyed_; }
    // The addresses opened in the default browser, in order.
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }
    void set_minimized(bool minimized) { minimized_ = minimized; }

    // Every operation called on the window, in order, failed ones included.
    const std::vector<WindowOperation>& operations() const { return operations_; }

private:
    // Records the call; the scripted failure of the operation, if any.
    Result<void> begin(WindowOperation operation);

    WindowOptions options_;
    std::function<void(const MemoryWindow&)> on_destroy_;
    WindowPlacement state_;
    bool focused_ = false;
    bool minimized_ = false;
    bool destroyed_ = false;
    std::vector<std::string> opened_urls_;
    std::map<WindowOperation, std::string> failures_;
    std::vector<WindowOperation> operations_;
};

}  // namespace tvl::shell
