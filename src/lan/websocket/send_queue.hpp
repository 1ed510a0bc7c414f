#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tvl::platform {
class WakeSignal;
}

namespace tvl::lan {

// The most bytes of messages and close reasons that may wait in one connection's queue; a queue that
// would hold more ends its connection, as a send that does not finish in time does. A remote player's
// reading pauses long before its messages come near this in the host page's queue (MAX_BACKLOG_BYTES,
// connection_loop), so that only a peer that does not take what it is sent reaches it.
inline constexpr std::size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;

// The bytes of messages that one peer caused to be queued for others and that are not sent yet, and a
// wait for them to come down to a bound. Needs the async runtime.
class SenderBacklog {
public:
    explicit SenderBacklog(std::size_t bound);
    ~SenderBacklog();
    SenderBacklog(const SenderBacklog&) = delete;
    SenderBacklog& operator=(const SenderBacklog&) = delete;

    std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    bool over_bound() const { return bytes() > bound_; }

    // Waits until the bytes come down to the bound, or interrupt() is called; may also return without
    // either. Wakes as soon as the message that brings them down is let go, wherever that happens.
    boost::asio::awaitable<void> wait_within_bound();

    // Ends a wait_within_bound() under way, or the next one, at once.
    void interrupt();

private:
    friend class BacklogShare;
    void add(std::size_t bytes);
    void remove(std::size_t bytes);

    const std::size_t bound_;
    std::atomic<std::size_t> bytes_{0};
    std::unique_ptr<platform::WakeSignal> within_bound_;
};

// A message's share of its sender's backlog, counted for as long as the message, or a copy of it, exists.
class BacklogShare {
public:
    BacklogShare() = default;
    BacklogShare(std::shared_ptr<SenderBacklog> backlog, std::size_t bytes);
    BacklogShare(const BacklogShare& other);
    BacklogShare(BacklogShare&& other) noexcept;
    BacklogShare& operator=(const BacklogShare& other);
    BacklogShare& operator=(BacklogShare&& other) noexcept;
    ~BacklogShare();

private:
    void release();

    std::shared_ptr<SenderBacklog> backlog_;
    std::size_t bytes_ = 0;
};

// Whether a WebSocket message is text or binary.
enum class MessageKind { text, binary };

// One WebSocket message for a hub connection to send. The payload is shared, so that one relayed
// message can sit in several queues without being copied; the message is the payload from `offset` on,
// so that it can be a view into a received message without copying it out.
struct QueuedMessage {
    using Kind = MessageKind;
    Kind kind;
    std::shared_ptr<const std::string> payload;
    std::size_t offset = 0;
    // Set on messages of a peer whose reading pauses while too much of what it sent waits.
    BacklogShare backlog{};

    std::string_view bytes() const { return std::string_view(*payload).substr(offset); }
};

// An instruction to close the connection with this code and reason.
struct QueuedClose {
    std::uint16_t code;
    std::string reason;
};

// One item of a hub connection's send queue.
using QueuedItem = std::variant<QueuedMessage, QueuedClose>;

struct SendQueueCore;
struct SendQueueSendingEnd;
class SendQueueReceiver;

// A sending end of a send queue. Copies are further sending ends of the same queue. The connections
// put into each other's queues on the network thread; the hosting's shutdown puts its closes from the
// thread that ends it, which is why the queue locks.
class SendQueueSender {
public:
    // Never waits. An item put after the receiving end is gone, or into an overflowed queue, is dropped
    // without a report.
    void put(QueuedItem item) const;

private:
    friend std::pair<SendQueueSender, SendQueueReceiver> make_send_queue(std::size_t max_bytes);
    explicit SendQueueSender(std::shared_ptr<SendQueueSendingEnd> end) : end_(std::move(end)) {}
    std::shared_ptr<SendQueueSendingEnd> end_;
};

// What a receiving end found when it took the queued items.
enum class QueueState {
    // Sending ends remain: more items may come.
    open,
    // Every sending end is gone, and nothing more will come.
    ended,
    // More than the queue's bound was put into it: everything queued was dropped, and so is everything
    // put later.
    overflowed,
};

// The one receiving end of a send queue.
class SendQueueReceiver {
public:
    SendQueueReceiver(SendQueueReceiver&&) noexcept = default;
    SendQueueReceiver& operator=(SendQueueReceiver&&) = delete;
    ~SendQueueReceiver();

    // Moves every queued item, first in first out, to the end of `into`; none when the queue overflowed.
    QueueState take_all(std::vector<QueuedItem>& into);

    // Waits until an item is queued, the queue ends or overflows, or wake() is called; may also return
    // without any of these. Cancellable.
    boost::asio::awaitable<void> wait();

    // Ends a wait() under way, or the next one, at once.
    void wake();

    // Whether the queue overflowed.
    bool overflowed() const;

private:
    friend std::pair<SendQueueSender, SendQueueReceiver> make_send_queue(std::size_t max_bytes);
    explicit SendQueueReceiver(std::shared_ptr<SendQueueCore> state) : state_(std::move(state)) {}
    std::shared_ptr<SendQueueCore> state_;
};

// A new, empty queue with one sending and one receiving end that holds at most max_bytes of messages and
// close reasons. Needs the async runtime.
std::pair<SendQueueSender, SendQueueReceiver> make_send_queue(std::size_t max_bytes = MAX_QUEUED_BYTES);

}  // namespace tvl::lan
