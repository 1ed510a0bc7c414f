/*
 * Keeps the in-memory application's windows in a list it owns, finds them by label, and scripts
 * and records window creation, exit requests and placement saves for tests to read back. Windows
 * enter the list only through add_window, whose destroy callback erases the window again, so a
 * destroyed window drops out of windows() and get_window. Creation bookkeeping takes no lock,
 * while exit requests, placement saves and the save error share records_mutex_ so any thread may
 * call them.
 */
#include "shell/memory/memory_app.hpp"

#include "config/identity.hpp"

#include <algorithm>
#include <utility>

namespace tvl::shell {

// Each folder starts as a failure, so code that reads a folder the test never set gets an error
// rather than an empty path.
MemoryApp::MemoryApp()
    : identifier_(config::APP_IDENTIFIER),
      resource_dir_(failure("resource folder not set")),
      roaming_data_dir_(failure("roaming data folder not set")),
      local_data_dir_(failure("local data folder not set")) {}

std::vector<WindowPtr> MemoryApp::windows() { return {windows_.begin(), windows_.end()}; }

WindowPtr MemoryApp::get_window(std::string_view label) { return memory_window(label); }

// Linear search by label: with duplicate labels the window added first wins, and nullptr means no
// window has that label.
std::shared_ptr<MemoryWindow> MemoryApp::memory_window(std::string_view label) {
    const auto found =
        std::find_if(windows_.begin(), windows_.end(), [&](const auto& window) { return window->label() == label; });
    return found == windows_.end() ? nullptr : *found;
}

std::shared_ptr<MemoryWindow> MemoryApp::add_window(WindowOptions options) {
    // The callback captures this, so the application must outlive its windows' destroy calls; it
    // removes by address, so another window of the same label stays listed.
    auto window = std::make_shared<MemoryWindow>(std::move(options), [this](const MemoryWindow& destroyed) {
        std::erase_if(windows_, [&](const auto& window) { return window.get() == &destroyed; });
    });
    windows_.push_back(window);
    return window;
}

Result<WindowPtr> MemoryApp::create_window(WindowOptions options) {
    // Each request is recorded before the failure count is checked. E.g. after
    // fail_window_creation(2, ...) the first two calls fail and the third succeeds; a half-made
    // failure still adds the window, so get_window finds it though the call failed.
    creation_requests_.push_back(options);
    if (creation_failures_ > 0) {
        --creation_failures_;
        if (leave_half_made_) {
            add_window(std::move(options));
        }
        return failure(creation_error_);
    }
    return WindowPtr(add_window(std::move(options)));
}

void MemoryApp::fail_window_creation(int times, std::string error, bool leave_half_made) {
    // Replaces any earlier script rather than adding to it; a count of zero or less turns failures
    // off.
    creation_failures_ = times;
    creation_error_ = std::move(error);
    leave_half_made_ = leave_half_made;
}

void MemoryApp::fail_window_state_save(std::string error) {
    std::lock_guard lock(records_mutex_);
    window_state_save_error_ = std::move(error);
}

void MemoryApp::request_exit(int code) {
    std::lock_guard lock(records_mutex_);
    exit_requests_.push_back(code);
}

Result<void> MemoryApp::save_window_state(WindowStateFlags flags) {
    std::lock_guard lock(records_mutex_);
    window_state_saves_.push_back(flags);
    if (!window_state_save_error_.empty()) {
        return failure(window_state_save_error_);
    }
    return success();
}

std::vector<int> MemoryApp::exit_requests() const {
    // Returns a copy taken under the lock, so a test can read it while other threads keep
    // recording.
    std::lock_guard lock(records_mutex_);
    return exit_requests_;
}

std::vector<WindowStateFlags> MemoryApp::window_state_saves() const {
    std::lock_guard lock(records_mutex_);
    return window_state_saves_;
}

}  // namespace tvl::shell
