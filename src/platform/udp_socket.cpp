#include "platform/udp_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tvl::platform {

boost::system::result<boost::asio::ip::udp::socket> open_ipv4_udp_socket(const boost::asio::any_io_executor& executor) {
    // Asio opens its sockets without close-on-exec; a restarted copy of the program must not keep ours.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return boost::system::error_code(errno, boost::system::system_category());
    }
    boost::asio::ip::udp::socket socket(executor);
    boost::system::error_code error;
    socket.assign(boost::asio::ip::udp::v4(), fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    return socket;
}

}  // namespace tvl::platform
