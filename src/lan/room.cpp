/*
 * new_room gives a default RoomState: closed, with no host and no clients.
 */
#include "lan/room.hpp"

namespace tvl::lan {

RoomState new_room() { return RoomState{}; }

}  // namespace tvl::lan
