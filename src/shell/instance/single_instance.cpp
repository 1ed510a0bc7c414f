/*
 * Keeps one running instance per data folder. The first launch takes a lock file and listens on a
 * Unix socket; each later launch sends that instance its working folder and arguments and then
 * exits. on_start tries the lock, and while another process holds it, hands over through the
 * socket that a symlink in the data folder names, retrying until HANDOVER_WAIT has passed. The
 * lock holder's listen tries the runtime folder, a private temporary folder and then the data
 * folder for its socket, and points the link at the first that works. The GLib main loop then
 * drives accept_connection and read_connection, which buffer bytes until a whole message decodes,
 * pass it to the callback and answer "1".
 */
#include "shell/instance/single_instance.hpp"

#include "platform/os_error.hpp"
#include "platform/owned_fd.hpp"
#include "platform/user_dirs.hpp"
#include "shell/app.hpp"
#include "shell/instance/instance_handover.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;

// A socket address, and whether the path fit in it.
struct UnixAddress {
    sockaddr_un address{};
    bool valid = false;
};

UnixAddress unix_address(const fs::path& path) {
    UnixAddress result;
    result.address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof(sun_path)
    // bytes is refused.
    if (text.size() >= sizeof(result.address.sun_path)) {
        return result;
    }
    std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
    result.valid = true;
    return result;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a peer that has gone give EPIPE instead of raising SIGPIPE; after a
        // partial send, the loop goes on with what is left.
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Empty when the folder cannot be read or is not valid UTF-8.
std::string current_working_folder() {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    if (error) {
        return {};
    }
    const std::string text = folder.string();
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : std::string();
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    gchar* contents = nullptr;
    gsize length = 0;
    // The kernel holds the command line as NUL-separated strings, argv[0] included; when the read
    // fails, the list stays empty.
    if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        std::string_view all(contents, length);
        while (!all.empty()) {
            const std::size_t end = all.find('\0');
            args.emplace_back(all.substr(0, end));
            // For example, "prog\0-x\0" gives "prog" and "-x": after the last NUL the view is
            // empty and the loop ends without an empty argument.
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        }
        g_free(contents);
    }
    return args;
}

// The socket that the link names, when a launch may connect to it: a socket of this user's, in a
// private folder of this user's or in the data folder that holds the link, so that no other user can
// have put it there.
std::optional<fs::path> own_socket(const fs::path& link) {
    std::error_code error;
    const fs::path socket = fs::read_symlink(link, error);
    // lstat does not follow a symlink at the target, so such a link fails the socket test instead
    // of being followed.
    struct stat info {};
    if (error || !socket.is_absolute() || ::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::getuid()) {
        return std::nullopt;
    }
    const fs::path folder = socket.parent_path();
    // Either kind of folder is enough: a private one, or the one that holds the link itself.
    if (!platform::is_private_folder(folder) && folder != link.parent_path()) {
        return std::nullopt;
    }
    return socket;
}

// Hands the launch over to the running instance and waits for its answer. False when no instance
// takes it (it is still starting, or already ending).
bool hand_over(const fs::path& socket_link) {
    const auto socket_path = own_socket(socket_link);
    if (!socket_path) {
        return false;
    }
    const UnixAddress address = unix_address(*socket_path);
    if (!address.valid) {
        return false;
    }
    // OwnedFd closes the socket on every return.
    const platform::OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0) {
        return false;
    }
    // The answer comes once the running instance's main thread has handled the hand-over; one that is
    // ending closes the connection without it.
    char answer = 0;
    ssize_t got = -1;
    // The message carries this launch's working folder and its whole command line.
    if (write_all(fd.get(), encode_handover_message({current_working_folder(), process_arguments()}))) {
        // Retries on EINTR; when the write failed, got stays -1.
        while ((got = ::recv(fd.get(), &answer, 1, 0)) < 0 && errno == EINTR) {
        }
    }
    // Only the single byte '1' counts: a closed connection (0) or an error means that no instance
    // took the launch.
    return got == 1 && answer == '1';
}

// Points the link at the target, replacing an older link at once, so that a launch never reads half of it.
bool replace_link(const fs::path& link, const fs::path& target) {
    // The new link gets a name unique to this process, and a leftover one is removed first, since
    // symlink does not write over an existing name.
    const fs::path fresh = link.string() + "." + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        return false;
    }
    // rename replaces the old link in a single step, so a reader sees either the old target or the
    // new one.
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// The socket's name: the identifier and the data folder's identity, so that instances of other data
// folders that share the runtime folder keep sockets of their own.
std::optional<std::string> socket_name(const std::string& identifier, const fs::path& data_folder) {
    // stat follows symlinks, so the name is that of the real folder; for example, identifier
    // "app", device 0x803 and inode 0x1a2b give "app-803-1a2b.sock".
    struct stat info {};
    if (::stat(data_folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return fmt::format("{}-{:x}-{:x}.sock", identifier, info.st_dev, info.st_ino);
}

// Accepts one connection each time the listener becomes readable, and keeps watching.
gboolean on_listener_ready(gint, GIOCondition, gpointer data) {
    static_cast<SingleInstancePlugin*>(data)->accept_connection();
    return G_SOURCE_CONTINUE;
}

}  // namespace

// One accepted connection: its watch source and the bytes received so far.
struct SingleInstancePlugin::Connection {
    platform::OwnedFd fd;
    unsigned watch = 0;
    std::string received;
};

namespace {

gboolean on_connection_ready(gint fd, GIOCondition, gpointer data) {
    auto* plugin = static_cast<SingleInstancePlugin*>(data);
    // G_SOURCE_REMOVE drops the watch once read_connection has erased the connection, which closes
    // its fd.
    return plugin->read_connection(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback, GuardWarning warn)
    : callback_(std::move(callback)), warn_(std::move(warn)) {}

// The destructor and on_exit may both run; the second call finds no connections and no listener,
// and does nothing.
SingleInstancePlugin::~SingleInstancePlugin() { stop_listening(); }

void SingleInstancePlugin::on_exit(App&) { stop_listening(); }

// Each watch is removed before its fd closes; only the lock holder's listener removes the socket
// and the link, so a launch without one leaves another's link alone.
void SingleInstancePlugin::stop_listening() {
    for (const auto& connection : connections_) {
        g_source_remove(connection->watch);
    }
    connections_.clear();
    if (listener_) {
        g_source_remove(listener_watch_);
        listener_ = platform::OwnedFd();
        std::error_code ignored;
        fs::remove(socket_path_, ignored);
        fs::remove(socket_link_, ignored);
    }
}

void SingleInstancePlugin::on_start(App& app) {
    app_ = &app;
    const auto data_folder = app.local_data_dir();
    if (!data_folder) {
        warn_(fmt::format("no single-instance guard: {}", data_folder.error().message));
        return;
    }
    std::error_code error;
    // A folder that already exists is no error.
    fs::create_directories(*data_folder, error);
    if (error) {
        warn_(fmt::format("no single-instance guard: cannot create {}: {}", data_folder->string(), error.message()));
        return;
    }
    const fs::path lock_path = *data_folder / INSTANCE_LOCK_FILE;
    socket_link_ = *data_folder / INSTANCE_SOCKET_LINK;
    // One deadline for the whole retry loop, not for each attempt.
    const auto give_up = std::chrono::steady_clock::now() + HANDOVER_WAIT;
    for (;;) {
        // A null lock with no error means that another process holds it; with an error the guard
        // is given up.
        lock_ = platform::try_lock_file(lock_path, true, error);
        if (lock_) {
            listen(app.identifier(), *data_folder);
            return;
        }
        if (error) {
            warn_(fmt::format("no single-instance guard: cannot lock {}: {}", lock_path.string(),
                              platform::os_error_text(error.value())));
            return;
        }
        // The running instance has answered that it took this launch, so this process ends here.
        if (hand_over(socket_link_)) {
            std::exit(0);
        }
        // The holder may still be starting and have no socket, or be ending; retries go on every
        // HANDOVER_RETRY until the deadline.
        if (std::chrono::steady_clock::now() >= give_up) {
            warn_(fmt::format("another instance holds {} but took no hand-over for {} s: this one runs as well",
                              lock_path.string(), HANDOVER_WAIT.count()));
            return;
        }
        std::this_thread::sleep_for(HANDOVER_RETRY);
    }
}

void SingleInstancePlugin::listen(const std::string& identifier, const fs::path& data_folder) {
    const auto name = socket_name(identifier, data_folder);
    if (!name) {
        warn_(fmt::format("no single-instance hand-over: cannot read {}: {}", data_folder.string(),
                          platform::last_os_error_text()));
        return;
    }
    std::vector<std::string> failures;
    const auto listens_in = [&](const std::optional<fs::path>& folder, std::string_view what) {
        if (!folder) {
            failures.push_back(fmt::format("no {}", what));
            return false;
        }
        auto failure = listen_in(*folder, *name);
        if (failure) {
            failures.push_back(std::move(*failure));
        }
        return !failure;
    };
    // Folders are tried in order, and || stops at the first that listens; `failures` keeps the
    // reason for each one before it.
    if (listens_in(platform::runtime_base(), "runtime folder") ||
        listens_in(platform::private_temp_folder(identifier + "-" + std::to_string(::getuid())),
                   "private temporary folder") ||
        listens_in(data_folder, "data folder")) {
        return;
    }
    warn_(fmt::format("no single-instance hand-over: later launches will wait and then run as well: {}",
                      fmt::join(failures, "; ")));
}

std::optional<std::string> SingleInstancePlugin::listen_in(const fs::path& folder, const std::string& name) {
    const fs::path path = folder / name;
    const UnixAddress address = unix_address(path);
    if (!address.valid) {
        return fmt::format("{} is too long for a socket's address", path.string());
    }
    // A socket of this name that is there now was left by an instance that ended without cleaning up:
    // this one holds the lock.
    ::unlink(path.c_str());
    // Non-blocking, so accept4 on the main loop never waits.
    platform::OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        return fmt::format("cannot make a socket: {}", platform::last_os_error_text());
    }
    // On failure the bound path is removed, so no dead socket is left behind.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        const std::string reason = platform::last_os_error_text();
        ::unlink(path.c_str());
        return fmt::format("cannot listen on {}: {}", path.string(), reason);
    }
    // The link is repointed only once the socket listens, so a launch that reads it finds a live
    // listener.
    if (!replace_link(socket_link_, path)) {
        const std::string reason = platform::last_os_error_text();
        ::unlink(path.c_str());
        return fmt::format("cannot link {} to {}: {}", socket_link_.string(), path.string(), reason);
    }
    listener_ = std::move(listener);
    socket_path_ = path;
    // The watch calls on_listener_ready with this plugin; stop_listening removes it before the fd
    // closes.
    listener_watch_ = g_unix_fd_add(listener_.get(), G_IO_IN, on_listener_ready, this);
    return std::nullopt;
}

void SingleInstancePlugin::accept_connection() {
    // Accepted sockets are non-blocking too, so recv in read_connection gives EAGAIN instead of
    // waiting.
    platform::OwnedFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    // HUP and ERR are watched too, so a peer that closes wakes read_connection, whose recv then
    // gives 0 or an error.
    connection->watch = g_unix_fd_add(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_connection_ready, this);
    connections_.push_back(std::move(connection));
}

bool SingleInstancePlugin::read_connection(int fd) {
    // The connection is found by its fd; an unknown fd returns false, which removes the watch.
    const auto found = std::ranges::find(connections_, fd, [](const auto& connection) { return connection->fd.get(); });
    if (found == connections_.end()) {
        return false;
    }
    Connection& connection = **found;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    // Nothing to read just now: keep the connection and its watch.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    bool bad = false;
    std::optional<HandoverMessage> message;
    // Zero (the peer closed) or any other error falls through with no message, and the connection
    // is dropped.
    if (got > 0) {
        connection.received.append(buffer, static_cast<std::size_t>(got));
        message = decode_handover_message(connection.received, bad);
        // Still incomplete: the bytes stay in `received` until more arrive.
        if (!message && !bad) {
            return true;
        }
    }
    // A message of another kind, or a bad one, is dropped without an answer, so its sender gets no
    // '1'.
    if (message && message->kind == HANDOVER_MESSAGE_KIND) {
        Handover handover = parse_handover_text(message->text);
        // The callback runs on the main loop before the answer is written, which is why the other
        // launch's answer comes only after the hand-over is handled.
        callback_(*app_, std::move(handover.args), std::move(handover.working_folder));
        // A failed write goes unchecked; the connection is dropped just below either way.
        write_all(fd, "1");
    }
    // Erasing closes the fd, and returning false removes this watch; bytes after the first message
    // are dropped with it.
    connections_.erase(found);
    return false;
}

}  // namespace tvl::shell
