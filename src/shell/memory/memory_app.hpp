#pragma once

#include "shell/app.hpp"
#include "shell/memory/memory_window.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvl::shell {

// The application of the in-memory shell that the program's logic is tested against: windows are
// records, the per-user folders are whatever the test sets, and what the program asks of the desktop
// (ending the loop, saving placements) is recorded instead of done.
class MemoryApp final : public App {
public:
    MemoryApp();

    const std::string& identifier() const override { return identifier_; }
    std::vector<WindowPtr> windows() override;
    WindowPtr get_window(std::string_view label) override;
    Result<WindowPtr> create_window(WindowOptions options) override;
    Result<std::filesystem::path> resource_dir() override { return resource_dir_; }
    Result<std::filesystem::path> roaming_data_dir() override { return roaming_data_dir_; }
    Result<std::filesystem::path> local_data_dir() override { return local_data_dir_; }
    void request_exit(int code) override;
    Result<void> save_window_state(WindowStateFlags flags) override;

    // The folders the path resolver gives; a ShellError makes it fail. Until set, each fails.
    void set_resource_dir(Result<std::filesystem::path> folder) { resource_dir_ = std::move(folder); }
    void set_roaming_data_dir(Result<std::filesystem::path> folder) { roaming_data_dir_ = std::move(folder); }
    void set_local_data_dir(Result<std::filesystem::path> folder) { local_data_dir_ = std::move(folder); }

    // Makes the next `times` window creations fail with the text. With `leave_half_made`, each failed
    // creation still leaves a window of the asked label in the application, as a shell may whose
    // browser view failed after the native window was made.
    void fail_window_creation(int times, std::string error, bool leave_half_made = false);
    // Makes every later placement save fail with the text (the save is still recorded).
    void fail_window_state_save(std::string error);

    std::shared_ptr<MemoryWindow> memory_window(std::string_view label);
    // The options of every creation asked for, failed ones included, in order.
    const std::vector<WindowOptions>& creation_requests() const { return creation_requests_; }
    std::vector<int> exit_requests() const;
    std::vector<WindowStateFlags> window_state_saves() const;

private:
    std::shared_ptr<MemoryWindow> add_window(WindowOptions options);

    std::string identifier_;
    std::vector<std::shared_ptr<MemoryWindow>> windows_;
    std::vector<WindowOptions> creation_requests_;
    int creation_failures_ = 0;
    std::string creation_error_;
    bool leave_half_made_ = false;
    Result<std::filesystem::path> resource_dir_;
    Result<std::filesystem::path> roaming_data_dir_;
    Result<std::filesystem::path> local_data_dir_;

    // Exit requests and placement saves may come from any thread.
    mutable std::mutex records_mutex_;
    std::vector<int> exit_requests_;
    std::vector<WindowStateFlags> window_state_saves_;
    std::string window_state_save_error_;
};

}  // namespace tvl::shell
