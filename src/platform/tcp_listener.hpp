#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include <cstdint>

namespace tvl::platform {

// A TCP listener on 0.0.0.0 and the port, listening with the backlog and registered with the executor's
// I/O driver; child processes do not inherit it. SO_REUSEADDR is set, which on Linux lets the port be
// bound while connections of an earlier listener linger in TIME_WAIT and still refuses a port that
// another socket listens on. Or the system's error of the step that failed (nothing is left open then).
boost::system::result<boost::asio::ip::tcp::acceptor> open_ipv4_tcp_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port, int backlog);

}  // namespace tvl::platform
