#pragma once

#include "platform/file_lock.hpp"
#include "platform/owned_fd.hpp"
#include "shell/plugin.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {

using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string working_folder)>;
// Told when the guard cannot keep this launch the only one, and why.
using GuardWarning = std::function<void(const std::string& text)>;

// The guard's files in the program's local data folder: every launch that uses that folder (and so its
// browser data) meets there, whatever its runtime folder.
inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";
// A link to the running instance's hand-over socket. A socket's address is short, so the socket lives in
// the runtime folder (platform::runtime_base), else in a private folder of ours in the temporary folder
// that no other user can take (platform::private_temp_folder), else in the data folder itself.
inline constexpr const char* INSTANCE_SOCKET_LINK = "instance.sock";
// How long a launch that finds the lock held waits for its holder to take hand-overs: the holder is
// starting (it listens within moments of taking the lock) or ending (it lets go of the lock soon).
inline constexpr std::chrono::seconds HANDOVER_WAIT{5};
inline constexpr std::chrono::milliseconds HANDOVER_RETRY{50};

// Keeps one running instance per user and data folder. The first instance holds the lock file and
// listens on a Unix socket that the link beside the lock names; a later launch finds the lock held,
// connects only to a socket of this user's in a private folder of this user's (or in the data folder
// itself), hands its arguments and working folder over, waits until the first instance's main thread
// has handled them, and ends with exit code 0.
class SingleInstancePlugin final : public Plugin {
public:
    SingleInstancePlugin(SecondInstanceCallback callback, GuardWarning warn);
    ~SingleInstancePlugin() override;

    void on_start(App& app) override;
    void on_exit(App& app) override;

    // Main-thread callbacks of the listening socket.
    void accept_connection();
    bool read_connection(int fd);

private:
    void listen(const std::string& identifier, const std::filesystem::path& data_folder);
    // Listens on a socket of that name in the folder and links it from the data folder; why not, when not.
    std::optional<std::string> listen_in(const std::filesystem::path& folder, const std::string& name);
    void stop_listening();

    SecondInstanceCallback callback_;
    GuardWarning warn_;
    App* app_ = nullptr;
    platform::FileLock lock_;
    std::filesystem::path socket_link_;
    std::filesystem::path socket_path_;
    platform::OwnedFd listener_;
    unsigned listener_watch_ = 0;
    struct Connection;
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace tvl::shell
