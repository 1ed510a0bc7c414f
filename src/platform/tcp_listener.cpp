#include "platform/tcp_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tvl::platform {

namespace ip = boost::asio::ip;

boost::system::result<ip::tcp::acceptor> open_ipv4_tcp_listener(const boost::asio::any_io_executor& executor,
                                                                std::uint16_t port, int backlog) {
    // Asio's own acceptor would leave the socket inheritable.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return boost::system::error_code(errno, boost::system::system_category());
    }
    ip::tcp::acceptor listener(executor);
    boost::system::error_code error;
    listener.assign(ip::tcp::v4(), fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    // Connections of an earlier listener on the port that linger in TIME_WAIT do not keep it from being
    // bound again; a port with a live listener is still refused.
    listener.set_option(ip::tcp::acceptor::reuse_address(true), error);
    if (!error) {
        listener.bind(ip::tcp::endpoint(ip::address_v4::any(), port), error);
    }
    if (!error) {
        listener.listen(backlog, error);
    }
    if (error) {
        return error;
    }
    return listener;
}

}  // namespace tvl::platform
