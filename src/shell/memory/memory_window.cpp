/*
 * Implements each window operation of the in-memory window on one pattern: begin logs the
 * operation and returns any scripted failure, and only on success does the method change the
 * recorded state. The starting state is copied from the creation options, failures are kept per
 * operation in a map, and a successful destroy tells the owning application through the callback
 * once.
 */
#include "shell/memory/memory_window.hpp"

#include <utility>

namespace tvl::shell {

MemoryWindow::MemoryWindow(WindowOptions options, std::function<void(const MemoryWindow&)> on_destroy)
    : options_(std::move(options)), on_destroy_(std::move(on_destroy)) {
    // Position and decorations keep WindowPlacement's defaults; only the size and the visible,
    // maximized and fullscreen flags come from the options.
    state_.width = options_.inner_size.width;
    state_.height = options_.inner_size.height;
    state_.visible = options_.visible;
    state_.maximized = options_.maximized;
    state_.fullscreen = options_.fullscreen;
}

// A later call for the same operation replaces the text; no call removes a scripted failure.
void MemoryWindow::fail(WindowOperation operation, std::string error) { failures_[operation] = std::move(error); }

Result<void> MemoryWindow::begin(WindowOperation operation) {
    // The operation is logged before the failure lookup, so operations() lists failed calls too.
    operations_.push_back(operation);
    if (const auto found = failures_.find(operation); found != failures_.end()) {
        return failure(found->second);
    }
    return success();
}

Result<void> MemoryWindow::show() {
    auto result = begin(WindowOperation::Show);
    if (result) {
        state_.visible = true;
    }
    return result;
}

Result<void> MemoryWindow::set_focus() {
    auto result = begin(WindowOperation::SetFocus);
    if (result) {
        focused_ = true;
    }
    return result;
}

Result<void> MemoryWindow::unminimize() {
    auto result = begin(WindowOperation::Unminimize);
    if (result) {
        minimized_ = false;
    }
    return result;
}

Result<void> MemoryWindow::destroy() {
    auto result = begin(WindowOperation::Destroy);
    // A second successful destroy is still logged but does not call on_destroy_ again, so the
    // application erases the window once; a scripted failure leaves the window alive and listed.
    if (result && !destroyed_) {
        destroyed_ = true;
        if (on_destroy_) {
            on_destroy_(*this);
        }
    }
    return result;
}

Result<bool> MemoryWindow::is_fullscreen() {
    if (auto result = begin(WindowOperation::IsFullscreen); !result) {
        return result.error();
    }
    return state_.fullscreen;
}

Result<void> MemoryWindow::set_fullscreen(bool fullscreen) {
    auto result = begin(WindowOperation::SetFullscreen);
    if (result) {
        state_.fullscreen = fullscreen;
    }
    return result;
}

Result<bool> MemoryWindow::is_maximized() {
    if (auto result = begin(WindowOperation::IsMaximized); !result) {
        return result.error();
    }
    return state_.maximized;
}

Result<void> MemoryWindow::maximize() {
    auto result = begin(WindowOperation::Maximize);
    if (result) {
        state_.maximized = true;
        // Maximizing also clears the minimized flag, as restoring a minimized window would, but
        // leaves fullscreen as it was.
        minimized_ = false;
    }
    return result;
}

Result<WindowPlacement> MemoryWindow::placement() {
    if (auto result = begin(WindowOperation::Placement); !result) {
        return result.error();
    }
    // The state is returned whole; focus and minimized are kept outside it and so are not part of
    // a placement.
    return state_;
}

Result<void> MemoryWindow::apply_placement(const WindowPlacement& placement, WindowStateFlags flags) {
    auto result = begin(WindowOperation::ApplyPlacement);
    if (!result) {
        return result;
    }
    // Only the fields whose flag is set are copied. E.g. flags of WINDOW_STATE_SIZE |
    // WINDOW_STATE_MAXIMIZED take width, height and maximized from the placement and keep the old
    // x, y, visibility, decorations and fullscreen.
    if (flags & WINDOW_STATE_SIZE) {
        state_.width = placement.width;
        state_.height = placement.height;
    }
    if (flags & WINDOW_STATE_POSITION) {
        state_.x = placement.x;
        state_.y = placement.y;
    }
    if (flags & WINDOW_STATE_MAXIMIZED) {
        state_.maximized = placement.maximized;
    }
    if (flags & WINDOW_STATE_VISIBLE) {
        state_.visible = placement.visible;
    }
    if (flags & WINDOW_STATE_DECORATIONS) {
        state_.decorated = placement.decorated;
    }
    if (flags & WINDOW_STATE_FULLSCREEN) {
        state_.fullscreen = placement.fullscreen;
    }
    return result;
}

Result<void> MemoryWindow::open_in_default_browser(const std::string& url) {
    auto result = begin(WindowOperation::OpenInDefaultBrowser);
    if (result) {
        opened_urls_.push_back(url);
    }
    return result;
}

}  // namespace tvl::shell
