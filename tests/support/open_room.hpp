#pragma once

#include "lan/hosting/room.hpp"
#include "platform/async_runtime_asio.hpp"

#include <memory>
#include <string>
#include <utility>

namespace tvl::test {

// An open room as the hosting command leaves it, with no host page or player yet.
inline std::shared_ptr<lan::Room> open_room() {
    lan::RoomState state = lan::new_room();
    state.open = true;
    return std::make_shared<lan::Room>(std::string(32, 'a'),
                                       boost::asio::ip::udp::socket(platform::runtime_executor()), std::move(state),
                                       41730);
}

}  // namespace tvl::test
