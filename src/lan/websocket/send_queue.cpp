/*
 * Implements a hub connection's bounded send queue and the per-sender byte count that lets a
 * peer's reading pause while too much of what it sent waits. Senders put items into the shared
 * SendQueueCore under its mutex and then signal a one-slot channel; the single receiver drains
 * everything at once with take_all, and awaits that channel only when nothing is there. The core
 * is owned by the receiver and by one SendQueueSendingEnd that every sender copy shares, so the
 * last sender's destruction marks the queue ended. BacklogShare objects travel inside messages and
 * add or remove their bytes in a SenderBacklog, which raises its WakeSignal when the total drops
 * back to the bound.
 */
#include "lan/websocket/send_queue.hpp"

#include "platform/async_runtime_asio.hpp"
#include "platform/wake_signal.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

namespace tvl::lan {

namespace asio = boost::asio;

namespace {

// What an item counts against its queue's bound.
std::size_t queued_size(const QueuedItem& item) {
    // A message counts only its visible bytes from offset on, not the whole shared payload; a
    // close counts only its reason text, so a close with an empty reason adds nothing.
    if (const auto* message = std::get_if<QueuedMessage>(&item)) {
        return message->bytes().size();
    }
    return std::get<QueuedClose>(item).reason.size();
}

}  // namespace

SenderBacklog::SenderBacklog(std::size_t bound) : bound_(bound), within_bound_(std::make_unique<platform::WakeSignal>()) {}

SenderBacklog::~SenderBacklog() = default;

// Returns at once when the total is already at or under the bound; otherwise sleeps on the signal
// that remove or interrupt raises.
asio::awaitable<void> SenderBacklog::wait_within_bound() {
    if (over_bound()) {
        co_await within_bound_->wait();
    }
}

void SenderBacklog::interrupt() { within_bound_->raise(); }

void SenderBacklog::add(std::size_t bytes) { bytes_ += bytes; }

void SenderBacklog::remove(std::size_t bytes) {
    // fetch_sub yields the total before subtracting, so the signal is raised only when the total
    // crosses from above the bound to at or below it: with bound 100 and total 130, removing 40
    // gives 90 and raises, while removing 10 gives 120 and does not.
    const std::size_t before = bytes_.fetch_sub(bytes);
    if (before > bound_ && before - bytes <= bound_) {
        within_bound_->raise();
    }
}

BacklogShare::BacklogShare(std::shared_ptr<SenderBacklog> backlog, std::size_t bytes)
    : backlog_(std::move(backlog)), bytes_(bytes) {
    // A null backlog makes the share count nothing, as a default-constructed share does.
    if (backlog_) {
        backlog_->add(bytes_);
    }
}

// A copy adds its bytes again, so each copy of a message counts separately until that copy is
// destroyed.
BacklogShare::BacklogShare(const BacklogShare& other) : BacklogShare(other.backlog_, other.bytes_) {}

// A move hands over the count without touching the backlog; the moved-from share is left with a
// null backlog and zero bytes, so its destructor removes nothing.
BacklogShare::BacklogShare(BacklogShare&& other) noexcept
    : backlog_(std::move(other.backlog_)), bytes_(std::exchange(other.bytes_, 0)) {}

BacklogShare& BacklogShare::operator=(const BacklogShare& other) {
    if (this != &other) {
        *this = BacklogShare(other);
    }
    return *this;
}

BacklogShare& BacklogShare::operator=(BacklogShare&& other) noexcept {
    if (this != &other) {
        // The old bytes are removed before the other's are taken over, so a reassigned share never
        // stays counted twice.
        release();
        backlog_ = std::move(other.backlog_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BacklogShare::~BacklogShare() { release(); }

void BacklogShare::release() {
    if (backlog_) {
        backlog_->remove(bytes_);
        // Resetting the pointer makes a later release, such as the destructor's, remove nothing.
        backlog_.reset();
    }
}

struct SendQueueCore {
    // The channel buffers one signal, so a wake sent while nobody waits is kept for the next wait.
    explicit SendQueueCore(std::size_t max_bytes) : max_bytes(max_bytes), wakeup(platform::runtime_executor(), 1) {}

    // Wakes the receiver if it waits; one pending wake-up is enough, so a full channel drops the next.
    void wake() { wakeup.try_send(boost::system::error_code{}); }

    std::mutex mutex;
    std::deque<QueuedItem> items;
    const std::size_t max_bytes;
    // Bytes put since the last take_all, including the item that caused an overflow.
    std::size_t queued_bytes = 0;
    bool senders_gone = false;
    bool receiver_gone = false;
    // Once set it is never cleared: put drops every later item and take_all reports overflowed
    // from then on.
    bool overflowed = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup;
};

// Shared by every copy of a sender: when the last copy goes, the queue learns that no sender is left.
struct SendQueueSendingEnd {
    explicit SendQueueSendingEnd(std::shared_ptr<SendQueueCore> state) : state(std::move(state)) {}
    ~SendQueueSendingEnd() {
        {
            const std::lock_guard lock(state->mutex);
            state->senders_gone = true;
        }
        state->wake();
    }
    SendQueueSendingEnd(const SendQueueSendingEnd&) = delete;
    SendQueueSendingEnd& operator=(const SendQueueSendingEnd&) = delete;

    std::shared_ptr<SendQueueCore> state;
};

void SendQueueSender::put(QueuedItem item) const {
    SendQueueCore& state = *end_->state;
    {
        const std::lock_guard lock(state.mutex);
        if (state.receiver_gone || state.overflowed) {
            return;
        }
        // An item that brings the total exactly to max_bytes is kept; with a bound of 100 and 90
        // queued, a 20-byte item makes 110, so the queue overflows, everything not yet taken is
        // cleared and the new item is not stored.
        state.queued_bytes += queued_size(item);
        if (state.queued_bytes > state.max_bytes) {
            state.overflowed = true;
            state.items.clear();
        } else {
            state.items.push_back(std::move(item));
        }
    }
    // The wake happens outside the lock and also after an overflow, so the receiver sees the
    // overflow.
    state.wake();
}

SendQueueReceiver::~SendQueueReceiver() {
    // A moved-from receiver has no state and does nothing.
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Clearing releases the queued messages, and with them their backlog shares, even though
    // senders still hold the core.
    state_->items.clear();
}

QueueState SendQueueReceiver::take_all(std::vector<QueuedItem>& into) {
    const std::lock_guard lock(state_->mutex);
    if (state_->overflowed) {
        return QueueState::overflowed;
    }
    // Items are appended after whatever `into` already holds; the count resets because the queue
    // is now empty.
    std::move(state_->items.begin(), state_->items.end(), std::back_inserter(into));
    state_->items.clear();
    state_->queued_bytes = 0;
    // Ended is reported together with the last items, so items put before the final sender went
    // are still delivered.
    return state_->senders_gone ? QueueState::ended : QueueState::open;
}

asio::awaitable<void> SendQueueReceiver::wait() {
    {
        const std::lock_guard lock(state_->mutex);
        // Work that is already present returns without waiting; a signal left buffered by an
        // earlier put can also end a later wait with nothing to take.
        if (state_->overflowed || !state_->items.empty() || state_->senders_gone) {
            co_return;
        }
    }
    // as_tuple makes a cancellation or channel error complete the wait without throwing.
    co_await state_->wakeup.async_receive(asio::as_tuple(asio::use_awaitable));
}

void SendQueueReceiver::wake() { state_->wake(); }

bool SendQueueReceiver::overflowed() const {
    const std::lock_guard lock(state_->mutex);
    return state_->overflowed;
}

std::pair<SendQueueSender, SendQueueReceiver> make_send_queue(std::size_t max_bytes) {
    auto state = std::make_shared<SendQueueCore>(max_bytes);
    return {SendQueueSender(std::make_shared<SendQueueSendingEnd>(state)), SendQueueReceiver(state)};
}

}  // namespace tvl::lan
