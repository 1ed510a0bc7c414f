/*
 * The first launch per user takes a lock file in the guard folder and listens on a non-blocking
 * Unix socket beside it. A later launch that cannot take the lock connects, sends its working
 * folder and command line as one encoded hand-over message, waits for a one-byte answer and exits
 * with code 0. In the first instance, GLib descriptor watches on the main loop call
 * accept_connection for each new client and read_connection as its bytes arrive. Each connection
 * buffers bytes until a whole message decodes; then the callback runs, "1" is written back and the
 * connection is closed and dropped.
 */
#include "shell/single_instance.hpp"

#include "platform/user_dirs.hpp"
#include "shell/app.hpp"
#include "shell/instance_handover.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;

struct UnixAddress {
    sockaddr_un address{};
    bool valid = false;
};

UnixAddress unix_address(const fs::path& path) {
    UnixAddress result;
    result.address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path and its terminating NUL must both fit in sun_path; a longer path leaves valid false
    // and every caller gives up.
    if (text.size() >= sizeof(result.address.sun_path)) {
        return result;
    }
    std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
    result.valid = true;
    return result;
}

// send may write only part of the bytes, so this loops until all are out. MSG_NOSIGNAL turns a
// peer that has closed into an error return instead of SIGPIPE, and EINTR is retried.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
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

// Empty when the folder cannot be read or is not valid UTF-8, so the running instance then gets an
// empty working folder.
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
    // The command line is NUL-separated: "a\0b\0" yields "a" and "b", and a last argument without
    // a trailing NUL is still taken whole. Empty when the file cannot be read.
    if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        std::string_view all(contents, length);
        while (!all.empty()) {
            const std::size_t end = all.find('\0');
            args.emplace_back(all.substr(0, end));
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        }
        g_free(contents);
    }
    return args;
}

// Hands the launch over to the running instance and waits for its answer. False when no instance
// listens (it is still starting, or already ending).
bool hand_over(const fs::path& socket_path) {
    const UnixAddress address = unix_address(socket_path);
    if (!address.valid) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0) {
        ::close(fd);
        return false;
    }
    if (write_all(fd, encode_handover_message({current_working_folder(), process_arguments()}))) {
        // The answer comes once the running instance's main thread has handled the hand-over.
        char answer = 0;
        // Blocks until the one-byte answer or end of stream.
        while (::recv(fd, &answer, 1, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    // True once connect succeeded, even when sending or the answer failed, so the caller exits in
    // either case.
    return true;
}

gboolean on_listener_ready(gint, GIOCondition, gpointer data) {
    static_cast<SingleInstancePlugin*>(data)->accept_connection();
    // Continue keeps the listener watch until stop_listening removes it.
    return G_SOURCE_CONTINUE;
}

}  // namespace

// One accepted client: its socket, the GLib source id of its watch, and the bytes received so far.
struct SingleInstancePlugin::Connection {
    int fd = -1;
    unsigned watch = 0;
    std::string received;
};

namespace {

gboolean on_connection_ready(gint fd, GIOCondition, gpointer data) {
    auto* plugin = static_cast<SingleInstancePlugin*>(data);
    // Remove lets GLib drop the source itself; read_connection has already closed the socket and
    // erased the entry, so stop_listening never removes this id again.
    return plugin->read_connection(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

fs::path instance_guard_folder(const std::string& identifier) {
    if (const auto runtime = platform::runtime_base()) {
        return *runtime;
    }
    // The temporary folder's name carries the user id: identifier "tvl" and uid 1000 give
    // "tvl-1000".
    return platform::private_temp_folder(identifier + "-" + std::to_string(::getuid())).value_or(fs::path());
}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() { stop_listening(); }

void SingleInstancePlugin::on_exit(App&) { stop_listening(); }

void SingleInstancePlugin::stop_listening() {
    // Watches are removed before their sockets close, so no callback fires on a closed descriptor.
    for (const auto& connection : connections_) {
        g_source_remove(connection->watch);
        ::close(connection->fd);
    }
    // Only the lock holder ever opens the listener, so an instance that carried on without the
    // lock never deletes the holder's socket file.
    if (listener_ >= 0) {
        g_source_remove(listener_watch_);
        ::close(listener_);
        listener_ = -1;
        std::error_code ignored;
        fs::remove(socket_path_, ignored);
    }
    connections_.clear();
}

void SingleInstancePlugin::on_start(App& app) {
    app_ = &app;
    const fs::path folder = instance_guard_folder(app.identifier());
    if (folder.empty()) {
        return;
    }
    socket_path_ = folder / (app.identifier() + "-sic.sock");
    lock_ = platform::try_lock_file(folder / (app.identifier() + "-sim.lock"), true);
    // The lock is taken without waiting, so failing here means another instance holds it.
    if (!lock_) {
        if (hand_over(socket_path_)) {
            std::exit(0);
        }
        // The running instance has no listener yet or any more: carry on as an ordinary instance.
        return;
    }
    const UnixAddress address = unix_address(socket_path_);
    if (!address.valid) {
        return;
    }
    ::unlink(socket_path_.c_str());  // left behind by an instance that ended without cleaning up
    // Non-blocking, so accept4 in the watch callback never stalls the main loop.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        return;
    }
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0 ||
        ::listen(listener_, 8) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    listener_watch_ = g_unix_fd_add(listener_, G_IO_IN, on_listener_ready, this);
}

void SingleInstancePlugin::accept_connection() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A wake-up with nothing to accept (EAGAIN) is ignored.
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // HUP and ERR wake the watch for a client that closed or failed, so read_connection sees end
    // of stream or an error and drops it.
    connection->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_connection_ready, this);
    connections_.push_back(std::move(connection));
}

bool SingleInstancePlugin::read_connection(int fd) {
    const auto found = std::ranges::find(connections_, fd, [](const auto& connection) { return connection->fd; });
    if (found == connections_.end()) {
        return false;
    }
    Connection& connection = **found;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    // No data yet: keep the watch.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    bool bad = false;
    std::optional<HandoverMessage> message;
    // End of stream (got 0) or any other error falls through with no message: the connection
    // closes without a callback.
    if (got > 0) {
        connection.received.append(buffer, static_cast<std::size_t>(got));
        message = decode_handover_message(connection.received, bad);
        // An incomplete message that is not malformed waits for more bytes.
        if (!message && !bad) {
            return true;
        }
    }
    // A well-formed message of another kind is closed without an answer.
    if (message && message->kind == HANDOVER_MESSAGE_KIND) {
        Handover handover = parse_handover_text(message->text);
        callback_(*app_, std::move(handover.args), std::move(handover.working_folder));
        // This byte ends the launching instance's wait in hand_over.
        write_all(fd, "1");
    }
    ::close(fd);
    connections_.erase(found);
    return false;
}

}  // namespace tvl::shell
