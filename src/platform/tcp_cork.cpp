/*
 * Turns TCP_CORK on or off through Asio's generic boolean socket option and discards any error.
 */
#include "platform/tcp_cork.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tvl::platform {

void set_tcp_cork(boost::asio::ip::tcp::socket& socket, bool on) {
    using TcpCork = boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>;
    boost::system::error_code ignored;
    // The error-code overload keeps a failure from throwing.
    socket.set_option(TcpCork(on), ignored);
}

}  // namespace tvl::platform
