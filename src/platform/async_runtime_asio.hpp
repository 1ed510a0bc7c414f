#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace tvl::platform {

// The executor of the async runtime's network thread: the one thread on which network tasks, timers and
// sockets run.
// The runtime is created by its first use and lives until the process ends.
boost::asio::any_io_executor runtime_executor();

}  // namespace tvl::platform
