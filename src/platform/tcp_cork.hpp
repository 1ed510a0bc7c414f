#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tvl::platform {

// Holds back partial TCP segments on the socket while on, so that writes made one after another leave
// together; switching it off sends what is held back at once. A failure is ignored: the writes still go
// out, only less packed.
void set_tcp_cork(boost::asio::ip::tcp::socket& socket, bool on);

}  // namespace tvl::platform
