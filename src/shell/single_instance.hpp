#pragma once

#include "platform/file_lock.hpp"
#include "shell/plugin.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvl::shell {

using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string working_folder)>;

// Keeps one running instance per user: the first instance holds a lock file and listens on a Unix
// socket beside it; a later launch hands its arguments and working folder over through the socket,
// waits until the first instance's main thread has handled them, and ends with exit code 0.
class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback);
    ~SingleInstancePlugin() override;

    void on_start(App& app) override;
    void on_exit(App& app) override;

    // Main-thread callbacks of the listening socket.
    void accept_connection();
    bool read_connection(int fd);

private:
    void stop_listening();

    SecondInstanceCallback callback_;
    App* app_ = nullptr;
    platform::FileLock lock_;
    std::filesystem::path socket_path_;
    int listener_ = -1;
    unsigned listener_watch_ = 0;
    struct Connection;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// The per-user folder that holds the guard's files: the runtime folder (platform::runtime_base), else
// a private folder of ours in the temporary folder that no other user can take (platform::
// private_temp_folder). Empty when neither can be had.
std::filesystem::path instance_guard_folder(const std::string& identifier);

}  // namespace tvl::shell
