#include "lan/websocket/connection_loop.hpp"

#include "lan/websocket/frame_reader.hpp"
#include "lan/websocket/frame_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tvl::lan {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// What one read of the peer takes at most: a largest message's payload, so that a peer sending those
// costs about one system call per message, and a game's small messages that arrived together cost one
// for all of them.
constexpr std::size_t READ_BUFFER_BYTES = MAX_MESSAGE_BYTES;

// What one read takes while a closed connection drains its peer.
constexpr std::size_t DRAIN_BUFFER_BYTES = 16'384;

// How often the loop's clock looks at the send under way: a stuck send ends within SEND_TIMEOUT plus this.
constexpr auto SEND_WATCHDOG_PERIOD = std::chrono::milliseconds(500);

asio::awaitable<void> sleep_until(Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(no_throw);
}

// The peer sees the end of the stream after what was written; reading goes on.
void end_sending(asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Reads and drops what the peer still sends after a close frame that ends the connection, until the peer
// ends its side or the socket fails; gives the error that ended it. Closing a socket with unread data
// resets the connection, and the peer's system may then drop the close frame before the peer has read it.
asio::awaitable<boost::system::error_code> drain_until_peer_ends(asio::ip::tcp::socket& socket,
                                                                  asio::mutable_buffer into) {
    for (;;) {
        const auto [error, read] = co_await socket.async_read_some(into, no_throw);
        if (error) {
            co_return error;
        }
    }
}

asio::awaitable<void> send_close_and_drain(asio::ip::tcp::socket& socket, FrameWriter& batch) {
    if (const auto [error, written] = co_await asio::async_write(socket, batch.unwritten(), no_throw); error) {
        co_return;
    }
    end_sending(socket);
    const auto buffer = std::make_unique_for_overwrite<char[]>(DRAIN_BUFFER_BYTES);
    co_await drain_until_peer_ends(socket, asio::buffer(buffer.get(), DRAIN_BUFFER_BYTES));
}

// How far a connection has come in closing. A close instruction from the queue sends its frame and
// leaves the peer read and relayed; a close frame that ends the connection (the answer to the peer's
// close, or 1009) stops reading, and once it is out the sending side ends and the peer is drained.
//
//   from              on                                          to                  and
//   open              fill() takes a close instruction            instructed          close_deadline_ set
//   open              the peer's close, or an oversized message   ending              final_close_ and
//                     or frame (close_and_end)                                        final_deadline_ set
//   instructed        the peer's close, or an oversized message   ending              final_deadline_ set;
//                     or frame                                                        the instruction's
//                                                                                     frame ends it
//   instructed        the batch with its close frame is out       instructed_sent     writing stops
//   instructed_sent   the peer's close, or an oversized message   (the loop ends)
//                     or frame
//   ending            the peer ended its side (end of stream)     ending_peer_gone
//                     before the close frame was out
//   ending            the close frame is out (close_sent)         draining            the sending side
//                                                                                     ends
//   ending_peer_gone  the close frame is out                      draining            the loop ends
//   draining          the peer ended its side, or reading fails   (the loop ends)
//
// Reading stops on entering ending; from instructed on, queued messages, pings and pongs are dropped;
// once a close frame is out, nothing more is sent. Besides, in any state, end() ends the loop at once:
// when a deadline passes (send_deadline_, SEND_TIMEOUT after the batch being written last made progress;
// close_deadline_, CLOSE_WAIT after the instruction; final_deadline_, FINAL_CLOSE_TIMEOUT after
// close_and_end), on every fault that ends a connection without a close frame (see connection_loop),
// and when the queue ends (queue_ended_: every sending end is gone) before an instruction was taken.
// ending_ says that end() was called: the socket is closed and each side returns at its next step.
enum class CloseState {
    open,
    // A close instruction was taken; its frame is on its way.
    instructed,
    // The instruction's close frame is out.
    instructed_sent,
    // A close frame that ends the connection is on its way: a final one, or the instruction's.
    ending,
    // The peer ended its side of the stream before that frame was out.
    ending_peer_gone,
    // That frame is out and the sending side ended: the peer is drained until it ends its side.
    draining,
};

// One connection's three activities, which run side by side on one thread and share its state: reading
// the peer, writing to it, and the clock (keep-alive ticks, the close deadlines and the send watchdog).
// Whichever finds that the connection is to end calls end(), which stops the other two.
class ConnectionLoop {
public:
    ConnectionLoop(HubStream& stream, SendQueueReceiver queue, ConnectionOptions options, MessageHandler on_message,
                   const asio::any_io_executor& executor)
        : stream_(stream), socket_(stream.next_layer()), queue_(std::move(queue)), keepalive_(options.keepalive),
          backlog_(std::move(options.backlog)), on_message_(std::move(on_message)),
          frames_(MAX_MESSAGE_BYTES, options.headroom), clock_(executor) {}

    asio::awaitable<void> run() {
        last_received_ = Clock::now();
        next_tick_ = last_received_ + KEEPALIVE_PERIOD;
        co_await (read_side() && write_side() && clock_side());
        stream_.close();
    }

private:
    void end() {
        if (std::exchange(ending_, true)) {
            return;
        }
        stream_.close();
        clock_.cancel();
        if (backlog_) {
            backlog_->interrupt();
        }
        queue_.wake();
    }

    // ---- Reading ----

    asio::awaitable<void> read_side() {
        const auto buffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER_BYTES);
        const asio::mutable_buffer into(buffer.get(), READ_BUFFER_BYTES);
        // Bytes that came with the upgrade request come first.
        bool reading = take(stream_.take_early_bytes());
        while (reading && co_await wait_while_backlogged()) {
            const auto [error, read] = co_await socket_.async_read_some(into, no_throw);
            if (ending_) {
                co_return;
            }
            if (error) {
                end();
                co_return;
            }
            reading = take(std::string_view(buffer.get(), read));
            // A short read emptied the socket: the next read, tried at once, would find nothing and cost
            // a system call for it. Letting the other connections' work go first gives the peer time to
            // send more, so that the next read finds it.
            if (reading && read < READ_BUFFER_BYTES) {
                co_await asio::post(socket_.get_executor(), asio::use_awaitable);
            }
        }
        if (!ends_after_close_frame() || ending_) {
            co_return;
        }
        const boost::system::error_code error = co_await drain_until_peer_ends(socket_, into);
        if (ending_) {
            co_return;
        }
        // The close frame still goes out when the peer only ended its sending side.
        if (close_ == CloseState::draining || error != asio::error::eof) {
            end();
        } else {
            close_ = CloseState::ending_peer_gone;
        }
    }

    // True once the backlog is down to its bound; false when the loop is ending.
    asio::awaitable<bool> wait_while_backlogged() {
        while (!ending_ && backlog_ && backlog_->over_bound()) {
            co_await backlog_->wait_within_bound();
        }
        co_return !ending_;
    }

    // Handles everything the bytes complete; false once nothing more is to be read.
    bool take(std::string_view bytes) {
        while (!bytes.empty()) {
            IncomingStep step = frames_.next(bytes);
            bytes.remove_prefix(step.used);
            if (step.fault) {
                on_fault(*step.fault);
                return false;
            }
            if (step.event && !on_event(std::move(*step.event))) {
                return false;
            }
        }
        return !ending_;
    }

    bool on_event(IncomingEvent event) {
        last_received_ = Clock::now();
        switch (event.kind) {
        case IncomingEvent::Kind::text:
        case IncomingEvent::Kind::binary:
            on_message_(event.kind == IncomingEvent::Kind::binary ? MessageKind::binary : MessageKind::text,
                        std::move(event.bytes));
            return true;
        case IncomingEvent::Kind::ping:
            // Only the latest ping needs its pong.
            pong_ = std::move(event.bytes);
            queue_.wake();
            return true;
        case IncomingEvent::Kind::pong:
            return true;
        case IncomingEvent::Kind::close:
            // The peer's close is answered with its own status code, unless a close frame of ours is
            // already out or on its way, which then completes the exchange.
            if (event.close_code) {
                close_and_end(close_payload(QueuedClose{*event.close_code, {}}));
            } else {
                close_and_end(std::string());
            }
            return false;
        }
        return false;
    }

    void on_fault(IncomingFault fault) {
        if (fault == IncomingFault::oversized) {
            close_and_end(close_payload(message_too_big_close()));
        } else {
            end();
        }
    }

    // Sends this close frame at the next frame boundary, unless one is already out or on its way, then
    // ends sending and drains the peer until it ends its side; the connection ends then, or
    // FINAL_CLOSE_TIMEOUT from now at the latest.
    void close_and_end(std::string payload) {
        if (close_frame_sent()) {
            end();
            return;
        }
        if (close_ == CloseState::open) {
            final_close_ = std::move(payload);
        }
        close_ = CloseState::ending;
        set_deadline(final_deadline_, Clock::now() + FINAL_CLOSE_TIMEOUT);
        queue_.wake();
    }

    // ---- Writing ----

    asio::awaitable<void> write_side() {
        std::vector<QueuedItem> taken;
        while (!ending_ && !close_frame_sent()) {
            FrameWriter batch;
            const bool has_close = fill(batch, taken);
            if (ending_) {
                co_return;
            }
            if (batch.done()) {
                co_await queue_.wait();
                continue;
            }
            co_await send_with_timeout(batch, has_close);
            if (has_close && !ending_) {
                close_sent();
            }
        }
    }

    // Puts into the batch what is to be sent now; true when it ends with a close frame, after which
    // nothing more may be sent.
    bool fill(FrameWriter& batch, std::vector<QueuedItem>& taken) {
        if (final_close_) {
            batch.add_control(FrameOpcode::close, std::move(*final_close_));
            final_close_.reset();
            return true;
        }
        if (pong_ && !drops_queued()) {
            batch.add_control(FrameOpcode::pong, std::move(*pong_));
        }
        pong_.reset();
        if (std::exchange(ping_due_, false) && !drops_queued()) {
            batch.add_control(FrameOpcode::ping, std::string());
        }
        if (queue_ended_) {
            return false;
        }
        const QueueState state = queue_.take_all(taken);
        bool has_close = false;
        for (QueuedItem& item : taken) {
            if (drops_queued()) {
                break;
            }
            if (auto* message = std::get_if<QueuedMessage>(&item)) {
                batch.add_message(std::move(*message));
                continue;
            }
            // From the close instruction on, the connection ends at the latest CLOSE_WAIT later, however
            // long the close frame takes to go out; the peer is still read and relayed until then.
            close_ = CloseState::instructed;
            has_close = true;
            set_deadline(close_deadline_, Clock::now() + CLOSE_WAIT);
            batch.add_control(FrameOpcode::close, close_payload(close_frame_for(std::get<QueuedClose>(item))));
        }
        taken.clear();
        if (state == QueueState::overflowed || (state == QueueState::ended && !drops_queued())) {
            // An overflowed queue counts as a send that did not finish in time.
            end();
        }
        queue_ended_ = state == QueueState::ended;
        return has_close;
    }

    // Writes the batch, each frame within SEND_TIMEOUT of the one before it; a frame that takes longer
    // ends the connection (see clock_side). A close frame to send at once cuts the batch short after the
    // frame being written.
    asio::awaitable<void> send_with_timeout(FrameWriter& batch, bool has_close) {
        send_deadline_ = Clock::now() + SEND_TIMEOUT;
        while (!batch.done()) {
            const auto [error, written] = co_await socket_.async_write_some(batch.unwritten(), no_throw);
            if (ending_) {
                co_return;
            }
            if (error) {
                end();
                co_return;
            }
            if (batch.written(written) > 0) {
                send_deadline_ = Clock::now() + SEND_TIMEOUT;
            }
            if (final_close_ && !has_close) {
                batch.keep_only_started_frame();
            }
        }
        send_deadline_ = Clock::time_point::max();
    }

    // After a close frame that ends the connection, the peer sees the end of the stream right after it;
    // once the peer has ended its side too, the connection ends with no data left unread on either side.
    void close_sent() {
        switch (close_) {
        case CloseState::instructed:
            close_ = CloseState::instructed_sent;
            return;
        case CloseState::ending:
            close_ = CloseState::draining;
            end_sending(socket_);
            return;
        case CloseState::ending_peer_gone:
            close_ = CloseState::draining;
            end();
            return;
        case CloseState::open:
        case CloseState::instructed_sent:
        case CloseState::draining:
            return;
        }
    }

    // ---- The close state ----

    // Whether queued messages, pings and pongs are dropped: a close instruction was taken.
    bool drops_queued() const { return close_ == CloseState::instructed || close_ == CloseState::instructed_sent; }

    bool close_frame_sent() const { return close_ == CloseState::instructed_sent || close_ == CloseState::draining; }

    bool ends_after_close_frame() const {
        return close_ == CloseState::ending || close_ == CloseState::ending_peer_gone || close_ == CloseState::draining;
    }

    // ---- The clock ----

    asio::awaitable<void> clock_side() {
        while (!ending_) {
            const Clock::time_point now = Clock::now();
            if (now >= std::min(close_deadline_, final_deadline_) || now > send_deadline_ || queue_.overflowed()) {
                end();
                co_return;
            }
            // Ticks that fell due while the loop was busy are not skipped: they come one after another.
            while (keepalive_ && now >= next_tick_) {
                next_tick_ += KEEPALIVE_PERIOD;
                if (now - last_received_ > SILENCE_LIMIT) {
                    end();
                    co_return;
                }
                ping_due_ = true;
                queue_.wake();
            }
            Clock::time_point wake = std::min({close_deadline_, final_deadline_, now + SEND_WATCHDOG_PERIOD});
            if (keepalive_) {
                wake = std::min(wake, next_tick_);
            }
            clock_.expires_at(wake);
            co_await clock_.async_wait(no_throw);
        }
    }

    // Sets a deadline and has the clock look at it.
    void set_deadline(Clock::time_point& deadline, Clock::time_point when) {
        deadline = std::min(deadline, when);
        clock_.cancel();
    }

    HubStream& stream_;
    asio::ip::tcp::socket& socket_;
    SendQueueReceiver queue_;
    const bool keepalive_;
    const std::shared_ptr<SenderBacklog> backlog_;
    MessageHandler on_message_;
    FrameReader frames_;
    asio::steady_timer clock_;
    Clock::time_point last_received_;
    Clock::time_point next_tick_;
    Clock::time_point send_deadline_ = Clock::time_point::max();
    Clock::time_point close_deadline_ = Clock::time_point::max();
    Clock::time_point final_deadline_ = Clock::time_point::max();
    // The payload of the pong that answers the peer's latest ping, until it is sent.
    std::optional<std::string> pong_;
    bool ping_due_ = false;
    // A close frame to send before anything else, after which the connection ends.
    std::optional<std::string> final_close_;
    CloseState close_ = CloseState::open;
    bool queue_ended_ = false;
    bool ending_ = false;
};

}  // namespace

asio::awaitable<void> connection_loop(HubStream& stream, SendQueueReceiver queue, ConnectionOptions options,
                                      MessageHandler on_message) {
    ConnectionLoop loop(stream, std::move(queue), std::move(options), std::move(on_message),
                        co_await asio::this_coro::executor);
    co_await loop.run();
}

asio::awaitable<void> close_within(HubStream& stream, const QueuedClose& frame, Clock::duration limit) {
    FrameWriter batch;
    batch.add_control(FrameOpcode::close, close_payload(frame));
    co_await (send_close_and_drain(stream.next_layer(), batch) || sleep_until(Clock::now() + limit));
    stream.close();
}

}  // namespace tvl::lan
