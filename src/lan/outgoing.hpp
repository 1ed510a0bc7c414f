#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tvl::lan {

// One WebSocket message for a hub connection to send. The payload is shared, so that one relayed
// message can sit in several queues without being copied; the message is the payload from `offset` on,
// so that it can be a view into a received message without copying it out.
struct OutgoingMessage {
    enum class Kind { text, binary };
    Kind kind;
    std::shared_ptr<const std::string> payload;
    std::size_t offset = 0;

    std::string_view bytes() const { return std::string_view(*payload).substr(offset); }
};

// An instruction to close the connection with this code and reason.
struct OutgoingClose {
    std::uint16_t code;
    std::string reason;
};

// One item of a hub connection's outgoing queue.
using Outgoing = std::variant<OutgoingMessage, OutgoingClose>;

struct OutgoingQueueState;
struct OutgoingSendingEnd;
class OutgoingReceiver;

// A sending end of an outgoing queue. Copies are further sending ends of the same queue.
class OutgoingSender {
public:
    // Never waits. An item put after the receiving end is gone is dropped without a report.
    void put(Outgoing item) const;

private:
    friend std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();
    explicit OutgoingSender(std::shared_ptr<OutgoingSendingEnd> end) : end_(std::move(end)) {}
    std::shared_ptr<OutgoingSendingEnd> end_;
};

// The one receiving end of an outgoing queue.
class OutgoingReceiver {
public:
    OutgoingReceiver(OutgoingReceiver&&) noexcept = default;
    OutgoingReceiver& operator=(OutgoingReceiver&&) = delete;
    ~OutgoingReceiver();

    // The next item, first in first out; empty once every sending end is gone and every item queued
    // before has been taken. Waits while the queue is empty and a sending end remains.
    boost::asio::awaitable<std::optional<Outgoing>> receive();

    // Whether an item is queued that receive() would give at once.
    bool has_queued() const;

private:
    friend std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();
    explicit OutgoingReceiver(std::shared_ptr<OutgoingQueueState> state) : state_(std::move(state)) {}
    std::shared_ptr<OutgoingQueueState> state_;
};

// A new, empty, unbounded queue with one sending and one receiving end. Needs the async runtime.
std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();

}  // namespace tvl::lan
