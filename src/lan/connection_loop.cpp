#include "lan/connection_loop.hpp"

#include "platform/tcp_cork.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <exception>
#include <list>
#include <optional>
#include <tuple>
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

// The stream judges frame headers against MAX_MESSAGE_BYTES, so a message never grows past it here.
asio::awaitable<ReadResult> read_message(HubWebSocket& socket, std::size_t headroom) {
    std::string buffer(headroom, '\0');
    do {
        auto dynamic = asio::dynamic_buffer(buffer);
        const auto [error, read] = co_await socket.async_read_some(dynamic, MAX_MESSAGE_BYTES, no_throw);
        if (error == websocket::error::message_too_big) {
            co_return ReadResult{ReadResult::Kind::oversized, false, {}};
        }
        if (error) {
            co_return ReadResult{};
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

// The most messages that wait under the cork for the ones after them.
constexpr std::size_t MAX_CORKED_MESSAGES = 32;

// How often the send watchdog looks: a stuck send ends within SEND_TIMEOUT plus this.
constexpr auto SEND_WATCHDOG_PERIOD = std::chrono::milliseconds(500);

// How often a reader paused by its backlog looks again.
constexpr auto BACKLOG_POLL_PERIOD = std::chrono::milliseconds(2);

// One thing that happened to a connection, for the loop to act on.
struct Event {
    // A read result; a keep-alive tick; the close deadline reached; or the sending side is done: a send
    // or ping failed or came too late, or the queue ended (or overflowed) while not closing.
    enum class Source { read, tick, deadline, ended };
    Source source;
    ReadResult read;
};

class ConnectionLoop {
public:
    ConnectionLoop(HubWebSocket& socket, OutgoingReceiver queue, bool keepalive, std::size_t headroom,
                   std::shared_ptr<const SenderBacklog> backlog, MessageHandler on_message,
                   const asio::any_io_executor& executor)
        : socket_(socket), stream_(socket.next_layer()), queue_(std::move(queue)), keepalive_(keepalive),
          headroom_(headroom), backlog_(std::move(backlog)), on_message_(std::move(on_message)), executor_(executor),
          events_(executor), source_ended_(executor, 1) {}

    asio::awaitable<void> run() {
        last_received_ = Clock::now();
        stream_.start_frames(MAX_MESSAGE_BYTES);
        // Pongs and pings read from the peer count as signs of life as much as messages do.
        socket_.control_callback(
            [this](websocket::frame_type, boost::beast::string_view) { last_received_ = Clock::now(); });
        start_source(read_source());
        start_source(send_queued());
        start_source(send_watchdog());
        if (keepalive_) {
            start_source(tick_source(last_received_ + KEEPALIVE_PERIOD));
        }

        co_await serve();

        stopping_ = true;
        for (asio::cancellation_signal& stop : stops_) {
            stop.emit(asio::cancellation_type::terminal);
        }
        events_.close();
        events_.cancel();
        stream_.close();
        while (live_sources_ > 0) {
            co_await source_ended_.async_receive(no_throw);
        }
        socket_.control_callback();
    }

private:
    using Source = Event::Source;
    using EventChannel = asio::experimental::channel<void(boost::system::error_code, Event)>;

    // Each source hands the loop one event at a time and waits until it is taken, so the events of
    // different sources come in turn and none can starve the others.
    void start_source(asio::awaitable<void> source) {
        if (stopping_) {
            return;
        }
        asio::cancellation_signal& stop = stops_.emplace_back();
        ++live_sources_;
        asio::co_spawn(executor_, std::move(source),
                       asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) {
                           --live_sources_;
                           source_ended_.try_send(boost::system::error_code{});
                       }));
    }

    asio::awaitable<bool> deliver(Event event) {
        const std::tuple<boost::system::error_code> sent =
            co_await events_.async_send(boost::system::error_code{}, std::move(event), no_throw);
        co_return !std::get<0>(sent);
    }

    // A named event: GCC 12 mishandles a temporary holding a string in a co_await's operand.
    asio::awaitable<bool> deliver_event(Source source) {
        Event event{source, {}};
        co_return co_await deliver(std::move(event));
    }

    // Reads ahead by at most one message: the WebSocket server allows no abandoned read.
    asio::awaitable<void> read_source() {
        for (;;) {
            Event event{Source::read, {}};
            event.read = co_await read_message(socket_, headroom_);
            const bool last = event.read.kind != ReadResult::Kind::message;
            if (!co_await deliver(std::move(event)) || last || !co_await wait_while_backlogged()) {
                co_return;
            }
        }
    }

    // True once the backlog is down to its bound; false when the loop is ending.
    asio::awaitable<bool> wait_while_backlogged() {
        asio::steady_timer timer(executor_);
        while (backlog_ && backlog_->bytes() > MAX_BACKLOG_BYTES) {
            timer.expires_after(BACKLOG_POLL_PERIOD);
            if (const auto [error] = co_await timer.async_wait(no_throw); error) {
                co_return false;
            }
        }
        co_return true;
    }

    // Sends the queue's items one after another, while the loop goes on reading the peer.
    asio::awaitable<void> send_queued() {
        for (;;) {
            if (!queue_.has_queued()) {
                set_cork(false);
            }
            std::optional<Outgoing> item;
            try {
                item = co_await queue_.receive();
            } catch (const boost::system::system_error&) {
                co_return;
            }
            if (stopping_) {
                co_return;
            }
            if (!item) {
                if (!closing_) {
                    co_await deliver_event(Source::ended);
                }
                co_return;
            }
            if (closing_) {
                continue;
            }
            if (const auto* message = std::get_if<OutgoingMessage>(&*item)) {
                if (!co_await send_queued_message(*message)) {
                    co_await deliver_event(Source::ended);
                    co_return;
                }
                continue;
            }
            co_await start_closing(close_frame_for(std::get<OutgoingClose>(*item)));
        }
    }

    // From the close instruction on, the connection ends at the latest CLOSE_WAIT later, however long
    // the close frame takes to go out; the peer is still read and relayed until then.
    asio::awaitable<void> start_closing(websocket::close_reason frame) {
        closing_ = true;
        start_source(deadline_source(Clock::now() + CLOSE_WAIT));
        set_cork(false);
        co_await stream_.write_close_frame(frame);
    }

    // Ticks that fall due while the loop is busy are not skipped: they come one after another. The loop
    // judges the silence at each tick; the ping goes out from here, so that the loop reads on meanwhile.
    asio::awaitable<void> tick_source(Clock::time_point first) {
        asio::steady_timer timer(executor_);
        for (Clock::time_point due = first;; due += KEEPALIVE_PERIOD) {
            timer.expires_at(due);
            if (const auto [error] = co_await timer.async_wait(no_throw); error) {
                co_return;
            }
            if (!co_await deliver_event(Source::tick)) {
                co_return;
            }
            if (!closing_) {
                set_cork(false);
                if (!co_await send_with_timeout(write_ping(socket_), ping_deadline_)) {
                    co_await deliver_event(Source::ended);
                    co_return;
                }
            }
        }
    }

    // Ends a send that takes longer than SEND_TIMEOUT by closing the connection under it. A timer of its
    // own for every send cost more than the send itself on the relay path. A queue that overflowed while
    // a send was under way counts as a late send too.
    asio::awaitable<void> send_watchdog() {
        asio::steady_timer timer(executor_);
        for (;;) {
            timer.expires_after(SEND_WATCHDOG_PERIOD);
            if (const auto [error] = co_await timer.async_wait(no_throw); error) {
                co_return;
            }
            if (Clock::now() > std::min(message_deadline_, ping_deadline_) || queue_.overflowed()) {
                send_timed_out_ = true;
                stream_.close();
                co_return;
            }
        }
    }

    // Sends within SEND_TIMEOUT: true when it went out, or was refused only because the connection is
    // already closed; false when it failed or took too long.
    asio::awaitable<bool> send_with_timeout(asio::awaitable<boost::system::error_code> send,
                                            Clock::time_point& deadline) {
        deadline = Clock::now() + SEND_TIMEOUT;
        const boost::system::error_code error = co_await std::move(send);
        deadline = Clock::time_point::max();
        // The WebSocket server refuses a send after the close exchange with operation_aborted.
        co_return !send_timed_out_ && (!error || error == asio::error::operation_aborted);
    }

    asio::awaitable<void> deadline_source(Clock::time_point deadline) {
        asio::steady_timer timer(executor_, deadline);
        if (const auto [error] = co_await timer.async_wait(no_throw); !error) {
            co_await deliver_event(Source::deadline);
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
            std::optional<Event> polled = co_await poll_connection_events();
            if (!polled) {
                co_return;
            }
            bool go_on = false;
            switch (polled->source) {
            case Source::read:
                go_on = co_await on_read(std::move(polled->read));
                break;
            case Source::tick:
                go_on = on_tick();
                break;
            case Source::deadline:
            case Source::ended:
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

    bool on_tick() const { return Clock::now() - last_received_ <= SILENCE_LIMIT; }

    // A relay under load has several messages for one peer at a time. Sent one by one, each would cost
    // a segment and a wake-up of the peer; corked, they leave together once the loop has nothing more at
    // hand, so a lone message is never held back, and a busy loop lets them go every few messages.
    asio::awaitable<bool> send_queued_message(const OutgoingMessage& message) {
        if (queue_.has_queued()) {
            set_cork(true);
        }
        const bool sent = co_await send_with_timeout(write_message(socket_, message), message_deadline_);
        if (corked_ && ++corked_messages_ == MAX_CORKED_MESSAGES) {
            set_cork(false);
        }
        co_return sent;
    }

    void set_cork(bool on) {
        if (corked_ != on) {
            corked_ = on;
            corked_messages_ = 0;
            platform::set_tcp_cork(stream_.next_layer(), on);
        }
    }

    HubWebSocket& socket_;
    HubStream& stream_;
    OutgoingReceiver queue_;
    const bool keepalive_;
    const std::size_t headroom_;
    const std::shared_ptr<const SenderBacklog> backlog_;
    MessageHandler on_message_;
    asio::any_io_executor executor_;
    EventChannel events_;
    // One per source started; a list, so that the signals stay where their slots point.
    std::list<asio::cancellation_signal> stops_;
    std::size_t live_sources_ = 0;
    // Wakes the end of run() when a source has ended; one pending wake-up is enough.
    asio::experimental::channel<void(boost::system::error_code)> source_ended_;
    Clock::time_point last_received_;
    Clock::time_point message_deadline_ = Clock::time_point::max();
    Clock::time_point ping_deadline_ = Clock::time_point::max();
    bool send_timed_out_ = false;
    bool closing_ = false;
    bool stopping_ = false;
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
                                      std::size_t headroom, std::shared_ptr<const SenderBacklog> backlog,
                                      MessageHandler on_message) {
    ConnectionLoop loop(socket, std::move(queue), keepalive, headroom, std::move(backlog), std::move(on_message),
                        co_await asio::this_coro::executor);
    co_await loop.run();
}

asio::awaitable<void> close_within(HubWebSocket& socket, const websocket::close_reason& frame, Clock::duration limit) {
    co_await (socket.next_layer().write_close_frame(frame) || sleep_until(Clock::now() + limit));
    socket.next_layer().close();
}

}  // namespace tvl::lan
