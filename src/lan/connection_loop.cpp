#include "lan/connection_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <exception>
#include <list>
#include <tuple>
#include <optional>
#include <utility>

namespace tvl::lan {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// What one read of the peer gave.
struct ReadResult {
    enum class Kind { message, oversized, ended };
    Kind kind = Kind::ended;
    bool binary = false;
    std::string buffer;
};

asio::awaitable<void> sleep_until(Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(no_throw);
}

asio::awaitable<ReadResult> read_message(HubWebSocket& socket, std::size_t headroom) {
    std::string buffer(headroom, '\0');
    do {
        // One byte more than the limit is enough to tell that a message or frame is too long.
        const std::size_t room_left = MAX_MESSAGE_BYTES + 1 - (buffer.size() - headroom);
        auto dynamic = asio::dynamic_buffer(buffer);
        const auto [error, read] = co_await socket.async_read_some(dynamic, room_left, no_throw);
        if (error) {
            co_return ReadResult{};
        }
        if (buffer.size() - headroom > MAX_MESSAGE_BYTES) {
            co_return ReadResult{ReadResult::Kind::oversized, false, {}};
        }
    } while (!socket.is_message_done());
    co_return ReadResult{ReadResult::Kind::message, socket.got_binary(), std::move(buffer)};
}

asio::awaitable<boost::system::error_code> write_message(HubWebSocket& socket, const OutgoingMessage& message) {
    socket.binary(message.kind == OutgoingMessage::Kind::binary);
    const auto [error, written] = co_await socket.async_write(asio::buffer(message.bytes()), no_throw);
    co_return error;
}

asio::awaitable<boost::system::error_code> write_ping(HubWebSocket& socket) {
    const auto [error] = co_await socket.async_ping({}, no_throw);
    co_return error;
}

// Holds back partial TCP segments while set, so that messages sent one after another leave together.
using TcpCork = asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>;
// The most messages that wait under the cork for the ones after them.
constexpr std::size_t MAX_CORKED_MESSAGES = 32;

// How often the send watchdog looks: a stuck send ends within SEND_TIMEOUT plus this.
constexpr auto SEND_WATCHDOG_PERIOD = std::chrono::milliseconds(500);

// One thing that happened to a connection, from one of its sources.
struct Event {
    enum class Source { read, queue, tick, deadline };
    Source source;
    ReadResult read;
    std::optional<Outgoing> item;
};

class ConnectionLoop {
public:
    ConnectionLoop(HubWebSocket& socket, OutgoingReceiver queue, bool keepalive, std::size_t headroom,
                   MessageHandler on_message, const asio::any_io_executor& executor)
        : socket_(socket), queue_(std::move(queue)), keepalive_(keepalive), headroom_(headroom),
          on_message_(std::move(on_message)), executor_(executor), events_(executor),
          sources_ended_(executor, SOURCE_COUNT) {}

    asio::awaitable<void> run() {
        last_received_ = Clock::now();
        // Pongs and pings read from the peer count as signs of life as much as messages do.
        socket_.control_callback(
            [this](websocket::frame_type, boost::beast::string_view) { last_received_ = Clock::now(); });
        start_source(read_source());
        start_source(queue_source());
        start_source(send_watchdog());
        if (keepalive_) {
            start_source(tick_source(last_received_ + KEEPALIVE_PERIOD));
        }

        co_await serve();

        for (asio::cancellation_signal& stop : stops_) {
            stop.emit(asio::cancellation_type::terminal);
        }
        events_.close();
        events_.cancel();
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(socket_).close(ignored);
        for (std::size_t ended = 0; ended < stops_.size(); ++ended) {
            co_await sources_ended_.async_receive(no_throw);
        }
        socket_.control_callback();
    }

private:
    using Source = Event::Source;
    // The read, the queue, the keep-alive tick, the close deadline and the send watchdog.
    static constexpr std::size_t SOURCE_COUNT = 5;
    using EventChannel = asio::experimental::channel<void(boost::system::error_code, Event)>;

    // Each source hands the loop one event at a time and waits until it is taken, so the events of
    // different sources come in turn and none can starve the others.
    void start_source(asio::awaitable<void> source) {
        asio::cancellation_signal& stop = stops_.emplace_back();
        asio::co_spawn(executor_, std::move(source),
                       asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) {
                           sources_ended_.try_send(boost::system::error_code{});
                       }));
    }

    asio::awaitable<bool> deliver(Event event) {
        const std::tuple<boost::system::error_code> sent =
            co_await events_.async_send(boost::system::error_code{}, std::move(event), no_throw);
        co_return !std::get<0>(sent);
    }

    // Reads ahead by at most one message: the WebSocket server allows no abandoned read.
    asio::awaitable<void> read_source() {
        for (;;) {
            Event event{Source::read, {}, std::nullopt};
            event.read = co_await read_message(socket_, headroom_);
            const bool last = event.read.kind != ReadResult::Kind::message;
            if (!co_await deliver(std::move(event)) || last) {
                co_return;
            }
        }
    }

    asio::awaitable<void> queue_source() {
        for (;;) {
            Event event{Source::queue, {}, std::nullopt};
            try {
                event.item = co_await queue_.receive();
            } catch (const boost::system::system_error&) {
                co_return;
            }
            const bool last = !event.item;
            queue_item_in_hand_ = !last;
            if (!co_await deliver(std::move(event)) || last) {
                co_return;
            }
        }
    }

    // Ticks that fall due while the loop is busy are not skipped: they come one after another.
    asio::awaitable<void> tick_source(Clock::time_point first) {
        asio::steady_timer timer(executor_);
        for (Clock::time_point due = first;; due += KEEPALIVE_PERIOD) {
            timer.expires_at(due);
            if (const auto [error] = co_await timer.async_wait(no_throw); error) {
                co_return;
            }
            Event tick{Source::tick, {}, std::nullopt};
            if (!co_await deliver(std::move(tick))) {
                co_return;
            }
        }
    }

    // Ends a send that takes longer than SEND_TIMEOUT by closing the connection under it. A timer of its
    // own for every send cost more than the send itself on the relay path.
    asio::awaitable<void> send_watchdog() {
        asio::steady_timer timer(executor_);
        for (;;) {
            timer.expires_after(SEND_WATCHDOG_PERIOD);
            if (const auto [error] = co_await timer.async_wait(no_throw); error) {
                co_return;
            }
            if (Clock::now() > send_deadline_) {
                send_timed_out_ = true;
                boost::system::error_code ignored;
                boost::beast::get_lowest_layer(socket_).close(ignored);
                co_return;
            }
        }
    }

    // Sends within SEND_TIMEOUT: true when it went out, or was refused only because the connection is
    // already closed; false when it failed or took too long.
    asio::awaitable<bool> send_with_timeout(asio::awaitable<boost::system::error_code> send) {
        send_deadline_ = Clock::now() + SEND_TIMEOUT;
        const boost::system::error_code error = co_await std::move(send);
        send_deadline_ = Clock::time_point::max();
        // The WebSocket server refuses a send after the close exchange with operation_aborted.
        co_return !send_timed_out_ && (!error || error == asio::error::operation_aborted);
    }

    asio::awaitable<void> deadline_source(Clock::time_point deadline) {
        asio::steady_timer timer(executor_, deadline);
        if (const auto [error] = co_await timer.async_wait(no_throw); !error) {
            Event deadline_reached{Source::deadline, {}, std::nullopt};
            co_await deliver(std::move(deadline_reached));
        }
    }

    // The next event of any source; empty once the sources are being stopped.
    asio::awaitable<std::optional<Event>> poll_connection_events() {
        // Named, not bound to a structured binding: GCC 12 mishandles those across a suspension.
        std::tuple<boost::system::error_code, Event> received = co_await events_.async_receive(no_throw);
        if (std::get<0>(received)) {
            co_return std::nullopt;
        }
        co_return std::move(std::get<1>(received));
    }

    asio::awaitable<void> serve() {
        for (;;) {
            if (!events_.ready()) {
                set_cork(false);
            }
            std::optional<Event> polled = co_await poll_connection_events();
            if (!polled) {
                co_return;
            }
            Event event = std::move(*polled);
            bool go_on = true;
            switch (event.source) {
            case Source::read:
                go_on = co_await on_read(std::move(event.read));
                break;
            case Source::queue:
                queue_item_in_hand_ = false;
                go_on = co_await on_queue(std::move(event.item));
                break;
            case Source::tick:
                go_on = co_await on_tick();
                break;
            case Source::deadline:
                go_on = false;
                break;
            }
            if (!go_on) {
                co_return;
            }
        }
    }

    asio::awaitable<bool> on_read(ReadResult result) {
        switch (result.kind) {
        case ReadResult::Kind::message:
            last_received_ = Clock::now();
            on_message_(result.binary, std::move(result.buffer));
            co_return true;
        case ReadResult::Kind::oversized:
            set_cork(false);
            co_await close_within(socket_, {websocket::close_code::too_big, "Max payload size exceeded"},
                                  OVERSIZE_CLOSE_TIMEOUT);
            co_return false;
        case ReadResult::Kind::ended:
            break;
        }
        co_return false;
    }

    asio::awaitable<bool> on_queue(std::optional<Outgoing> item) {
        if (!item) {
            co_return closing_;
        }
        if (closing_) {
            co_return true;
        }
        if (const auto* message = std::get_if<OutgoingMessage>(&*item)) {
            co_return co_await send_queued_message(*message);
        }
        set_cork(false);
        const Clock::time_point started = Clock::now();
        co_await close_within(socket_, close_frame_for(std::get<OutgoingClose>(*item)), CLOSE_WAIT);
        closing_ = true;
        start_source(deadline_source(started + CLOSE_WAIT));
        co_return true;
    }

    // A relay under load has several messages for one peer at a time. Sent one by one, each would cost
    // a segment and a wake-up of the peer; corked, they leave together once the loop has nothing more at
    // hand, so a lone message is never held back, and a busy loop lets them go every few messages.
    asio::awaitable<bool> send_queued_message(const OutgoingMessage& message) {
        if (more_at_hand()) {
            set_cork(true);
        }
        const bool sent = co_await send_with_timeout(write_message(socket_, message));
        if (corked_ && ++corked_messages_ == MAX_CORKED_MESSAGES) {
            set_cork(false);
        }
        co_return sent;
    }

    bool more_at_hand() const { return queue_item_in_hand_ || queue_.has_queued() || events_.ready(); }

    void set_cork(bool on) {
        if (corked_ != on) {
            corked_ = on;
            corked_messages_ = 0;
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(socket_).set_option(TcpCork(on), ignored);
        }
    }

    asio::awaitable<bool> on_tick() {
        if (Clock::now() - last_received_ > SILENCE_LIMIT) {
            co_return false;
        }
        if (closing_) {
            co_return true;
        }
        set_cork(false);
        co_return co_await send_with_timeout(write_ping(socket_));
    }

    HubWebSocket& socket_;
    OutgoingReceiver queue_;
    const bool keepalive_;
    const std::size_t headroom_;
    MessageHandler on_message_;
    asio::any_io_executor executor_;
    EventChannel events_;
    // One per source started; a list, so that the signals stay where their slots point.
    std::list<asio::cancellation_signal> stops_;
    asio::experimental::channel<void(boost::system::error_code)> sources_ended_;
    Clock::time_point last_received_;
    Clock::time_point send_deadline_ = Clock::time_point::max();
    bool send_timed_out_ = false;
    bool closing_ = false;
    // The queue source has taken an item that the loop has not handled yet.
    bool queue_item_in_hand_ = false;
    bool corked_ = false;
    std::size_t corked_messages_ = 0;
};

}  // namespace

websocket::close_reason close_frame_for(const OutgoingClose& instruction) {
    const std::uint16_t code = instruction.code;
    const bool code_may_be_sent =
        (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
    if (code_may_be_sent && instruction.reason.size() <= MAX_CLOSE_REASON_BYTES) {
        return websocket::close_reason(static_cast<websocket::close_code>(code), instruction.reason);
    }
    return websocket::close_reason(websocket::close_code::normal);
}

asio::awaitable<void> connection_loop(HubWebSocket& socket, OutgoingReceiver queue, bool keepalive,
                                      std::size_t headroom, MessageHandler on_message) {
    ConnectionLoop loop(socket, std::move(queue), keepalive, headroom, std::move(on_message),
                        co_await asio::this_coro::executor);
    co_await loop.run();
}

asio::awaitable<void> close_within(HubWebSocket& socket, websocket::close_reason frame, Clock::duration limit) {
    auto close = [&socket, frame]() -> asio::awaitable<void> { co_await socket.async_close(frame, no_throw); };
    co_await (close() || sleep_until(Clock::now() + limit));
}

}  // namespace tvl::lan
