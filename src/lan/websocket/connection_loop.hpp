#pragma once

#include "lan/websocket/frame_format.hpp"
#include "lan/websocket/hub_websocket.hpp"
#include "lan/websocket/send_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tvl::lan {

// Remote players get a ping this often, the first one this long after their loop starts.
inline constexpr std::chrono::seconds KEEPALIVE_PERIOD{5};
// A remote player from whom nothing has been read for longer than this is dropped at the next tick.
inline constexpr std::chrono::seconds SILENCE_LIMIT{15};
// A send that has not finished after this long ends the connection.
inline constexpr std::chrono::seconds SEND_TIMEOUT{15};
// Once a close instruction's frame is out, the connection ends at the latest this much later.
inline constexpr std::chrono::seconds CLOSE_WAIT{5};
// The close frame after an oversized message or frame is tried for this long.
inline constexpr std::chrono::seconds OVERSIZE_CLOSE_TIMEOUT{1};
// A peer's reading pauses while more than this of what it sent waits in other connections' queues: two
// messages of the largest size. Pausing only delays the peer (TCP holds its data back), it never drops
// it; a game's small messages reach this only while the host page does not read for a while.
inline constexpr std::size_t MAX_BACKLOG_BYTES = 128 * 1024;

// A received text or binary message: the message's bytes follow `headroom` bytes reserved in front of
// them (see connection_loop), so that a role can prefix the message without copying it.
using MessageHandler = std::function<void(MessageKind kind, std::string buffer)>;

// How connection_loop serves its peer.
struct ConnectionOptions {
    // Ping the peer every KEEPALIVE_PERIOD and drop it after more than SILENCE_LIMIT of silence.
    bool keepalive = false;
    // Zero bytes in front of every message handed to on_message.
    std::size_t headroom = 0;
    // What on_message queues counts against it; reading pauses while it is over its bound.
    std::shared_ptr<SenderBacklog> backlog;
};

// Serves a registered hub connection, whose handshake is over, until it is to end: hands each text or
// binary message of the peer to on_message (with the options' `headroom` zero bytes before the message),
// sends the queue's items, and with `keepalive` pings the peer every KEEPALIVE_PERIOD and drops it after
// more than SILENCE_LIMIT of silence. The peer is read while a send to it is under way; every message already
// read is handled before the next read, and every item queued is sent in one gathered write. With a
// backlog (the messages on_message queues count against it), reading pauses while it is over its bound.
// After a close frame that ends the connection (the answer to the peer's close, or 1009 for an oversized
// message or frame) it sends nothing more, ends its sending side and reads and drops what still arrives
// until the peer ends its side, within OVERSIZE_CLOSE_TIMEOUT of the close. Closes the socket before it
// returns. Never holds a lock across a wait.
boost::asio::awaitable<void> connection_loop(HubStream& stream, SendQueueReceiver queue, ConnectionOptions options,
                                             MessageHandler on_message);

// Sends a close frame, ends the sending side and reads and drops what the peer still sends until it ends
// its side, for at most `limit` in all; then closes the socket. The outcome is not reported.
boost::asio::awaitable<void> close_within(HubStream& stream, const QueuedClose& frame,
                                          std::chrono::steady_clock::duration limit);

}  // namespace tvl::lan
