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
// Once a close frame that ends the connection is decided (the answer to the peer's close, or 1009 for an
// oversized message or frame), the connection ends at the latest this much later, whether the frame went
// out and the peer ended its side or not.
inline constexpr std::chrono::seconds FINAL_CLOSE_TIMEOUT{1};
// A peer's reading pauses while more than this of what it sent waits in other connections' queues.
// Pausing only delays the peer (TCP holds its data back), it never drops it; a game's small messages
// reach this only while the host page does not read for a while.
inline constexpr std::size_t MAX_BACKLOG_BYTES = 2 * MAX_MESSAGE_BYTES;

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
// sends the queue's items, and with `keepalive` pings the peer every KEEPALIVE_PERIOD. The peer is read
// while a send to it is under way; every message already read is handled before the next read, and every
// item queued is sent in one gathered write. With a backlog (the messages on_message queues count against
// it), reading pauses while it is over its bound.
//
// How the connection ends:
// - A close instruction from the queue: its frame goes out after what was queued before it, what was
//   queued after it is dropped, and the peer is still read and relayed until its close arrives, or
//   CLOSE_WAIT after the instruction at the latest.
// - The peer's close, or a message or frame over MAX_MESSAGE_BYTES: a close frame that ends the
//   connection (the peer's own status code, or 1009), unless one of ours is already out or on its way.
//   After it nothing more is sent; the sending side ends and what still arrives is read and dropped
//   until the peer ends its side, within FINAL_CLOSE_TIMEOUT.
// - With no close frame: a frame that breaks the framing rules, a text message or close reason that is
//   not UTF-8, a read or write that fails (the peer reset the connection or went away), more than
//   SILENCE_LIMIT of silence (with `keepalive`), a send that makes no progress for SEND_TIMEOUT, a queue
//   that overflowed, or a queue whose every sending end is gone with no close instruction in it.
// Closes the socket before it returns. Never holds a lock across a wait.
boost::asio::awaitable<void> connection_loop(HubStream& stream, SendQueueReceiver queue, ConnectionOptions options,
                                             MessageHandler on_message);

// Sends a close frame, ends the sending side and reads and drops what the peer still sends until it ends
// its side, for at most `limit` in all; then closes the socket. The outcome is not reported.
boost::asio::awaitable<void> close_within(HubStream& stream, const QueuedClose& frame,
                                          std::chrono::steady_clock::duration limit);

}  // namespace tvl::lan
