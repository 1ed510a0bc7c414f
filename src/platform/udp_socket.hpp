#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>

namespace tvl::platform {

// A new, unbound IPv4 UDP socket registered with the executor's I/O driver, which child processes do
// not inherit; or the system's error (nothing is left open then).
boost::system::result<boost::asio::ip::udp::socket> open_ipv4_udp_socket(const boost::asio::any_io_executor& executor);

}  // namespace tvl::platform
