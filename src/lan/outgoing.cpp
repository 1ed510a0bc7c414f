/*
 * Implements an unbounded queue with many senders and one receiver. put appends under the mutex,
 * and receive pops under the same mutex, waiting on a one-slot channel while the queue is empty.
 * Every sender copy shares one OutgoingSendingEnd; when the last copy goes, its destructor sets
 * senders_gone, so receive returns empty once the backlog is taken. The receiver's destructor sets
 * receiver_gone, and puts after that are dropped.
 */
#include "lan/outgoing.hpp"

#include "platform/async_runtime_asio.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

namespace tvl::lan {

namespace asio = boost::asio;

struct OutgoingQueueState {
    // Capacity 1: at most one pending wake-up is held.
    OutgoingQueueState() : wakeup(platform::runtime_executor(), 1) {}

    // Wakes the receiver if it waits; one pending wake-up is enough, so a full channel drops the next.
    void wake() { wakeup.try_send(boost::system::error_code{}); }

    std::mutex mutex;
    std::deque<Outgoing> items;
    bool senders_gone = false;
    bool receiver_gone = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup;
};

// Shared by every copy of a sender: when the last copy goes, the queue learns that no sender is left.
struct OutgoingSendingEnd {
    explicit OutgoingSendingEnd(std::shared_ptr<OutgoingQueueState> state) : state(std::move(state)) {}
    ~OutgoingSendingEnd() {
        {
            const std::lock_guard lock(state->mutex);
            // The lock is released before waking, so the receiver never wakes into a held mutex.
            state->senders_gone = true;
        }
        state->wake();
    }
    OutgoingSendingEnd(const OutgoingSendingEnd&) = delete;
    OutgoingSendingEnd& operator=(const OutgoingSendingEnd&) = delete;

    std::shared_ptr<OutgoingQueueState> state;
};

void OutgoingSender::put(Outgoing item) const {
    OutgoingQueueState& state = *end_->state;
    {
        const std::lock_guard lock(state.mutex);
        if (state.receiver_gone) {
            return;
        }
        state.items.push_back(std::move(item));
    }
    state.wake();
}

OutgoingReceiver::~OutgoingReceiver() {
    // A moved-from receiver has no state, so there is nothing to mark.
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Clearing releases queued payloads now rather than when the last sender goes.
    state_->items.clear();
}

asio::awaitable<std::optional<Outgoing>> OutgoingReceiver::receive() {
    for (;;) {
        {
            const std::lock_guard lock(state_->mutex);
            if (!state_->items.empty()) {
                Outgoing item = std::move(state_->items.front());
                state_->items.pop_front();
                co_return item;
            }
            if (state_->senders_gone) {
                co_return std::nullopt;
            }
        }
        // A wake sent between the unlock above and this wait stays in the channel slot and is not
        // lost. A stale wake only loops back to check again.
        co_await state_->wakeup.async_receive(asio::use_awaitable);
    }
}

bool OutgoingReceiver::has_queued() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->items.empty();
}

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue() {
    auto state = std::make_shared<OutgoingQueueState>();
    // Both ends share the state; the sending end's destructor runs when the last sender copy is
    // destroyed.
    return {OutgoingSender(std::make_shared<OutgoingSendingEnd>(state)), OutgoingReceiver(state)};
}

}  // namespace tvl::lan
