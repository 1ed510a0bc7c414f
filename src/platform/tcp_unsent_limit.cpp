/*
 * Sets TCP_NOTSENT_LOWAT through Asio's generic integer socket option and discards any error.
 */
#include "platform/tcp_unsent_limit.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tvl::platform {

void limit_unsent_bytes(boost::asio::ip::tcp::socket& socket, std::size_t bytes) {
    using NotSentLowWater = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
    boost::system::error_code ignored;
    // The option carries an int, so the byte count is converted to one.
    socket.set_option(NotSentLowWater(static_cast<int>(bytes)), ignored);
}

}  // namespace tvl::platform
