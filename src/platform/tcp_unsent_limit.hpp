#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

namespace tvl::platform {

// Lets at most about `bytes` wait unsent in the socket's send buffer: a write beyond it waits until the
// peer has taken more. What a slow reader has not taken then waits in the program, where it is counted
// and bounded, instead of in a send buffer that the system grows to megabytes. A failure is ignored: the
// socket still works, with the system's own buffering.
void limit_unsent_bytes(boost::asio::ip::tcp::socket& socket, std::size_t bytes);

}  // namespace tvl::platform
