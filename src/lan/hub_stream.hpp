#pragma once

#include "lan/frame_scanner.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tvl::lan {

// The TCP stream under a hub connection's WebSocket layer. The WebSocket library ends every close and
// every failure by reading until the peer closes TCP, and answers a frame header that announces too much
// only after its payload; a hub connection must never wait on its peer like that. So this layer:
// - closes the socket at once where the library would wait for the peer (its teardown, below);
// - judges every data frame header from the peer against the message limit as soon as it arrives;
// - lets the connection send a close frame of its own between the library's frames and keep reading
//   afterwards, which the library's close does not (it discards the messages that still arrive);
// - hands the library the bytes that arrived together with the upgrade request;
// - writes the handshake answer exactly as the connection decided it, without fields of the library's.
class HubStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    explicit HubStream(boost::asio::ip::tcp::socket socket);

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }
    const boost::asio::ip::tcp::socket& next_layer() const { return socket_; }

    // Bytes read together with the upgrade request that belong to the WebSocket stream: the next reads
    // give them first.
    void put_back(std::string_view bytes) { put_back_.append(bytes); }

    // Until end_answer, whatever the library writes is replaced by `answer`, written once.
    void begin_answer(std::string answer);
    void end_answer() { answer_.reset(); }

    // The handshake is over: from now on the bytes both ways are WebSocket frames, and a data frame from
    // the peer whose header announces a frame or message longer than max_bytes fails the read at once
    // with websocket::error::message_too_big.
    void start_frames(std::size_t max_bytes) { max_message_bytes_ = max_bytes; }

    // Writes a close frame at the next frame boundary of what the library writes; the library's writes
    // after it are dropped, since nothing may follow a close frame. Reading goes on. Ends when the frame
    // is written, the write failed, or the stream was closed; cancellable.
    boost::asio::awaitable<void> write_close_frame(const boost::beast::websocket::close_reason& frame);

    // Closes the socket: operations under way end with an error, and so does every later one.
    void close();

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, token, socket_);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<ConstBuffers>{*this, buffers}, token, socket_);
    }

private:
    template <class MutableBuffers>
    struct ReadOp {
        HubStream& stream;
        MutableBuffers buffers;
        bool started = false;
        std::size_t put_back_bytes = 0;

        template <class Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t bytes = 0) {
            if (!std::exchange(started, true)) {
                if (stream.put_back_.empty()) {
                    stream.socket_.async_read_some(buffers, std::move(self));
                    return;
                }
                put_back_bytes = boost::asio::buffer_copy(buffers, boost::asio::buffer(stream.put_back_));
                stream.put_back_.erase(0, put_back_bytes);
                // Completes from the executor, never inside the call that started the read.
                boost::asio::post(stream.get_executor(), std::move(self));
                return;
            }
            if (put_back_bytes > 0) {
                bytes = put_back_bytes;
            }
            if (!error) {
                error = stream.judge_incoming(buffers, bytes);
            }
            self.complete(error, error ? 0 : bytes);
        }
    };

    template <class ConstBuffers>
    struct WriteOp {
        enum class Phase { start, answering, writing, dropped };
        HubStream& stream;
        ConstBuffers buffers;
        Phase phase = Phase::start;
        std::size_t size = 0;

        template <class Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t bytes = 0) {
            switch (phase) {
            case Phase::start:
                size = boost::asio::buffer_size(buffers);
                if (stream.answer_ && !stream.answer_written_) {
                    stream.answer_written_ = true;
                    phase = Phase::answering;
                    boost::asio::async_write(stream.socket_, boost::asio::buffer(*stream.answer_), std::move(self));
                } else if (stream.answer_ || (stream.close_frame_claimed_ && stream.outgoing_.at_boundary())) {
                    phase = Phase::dropped;
                    boost::asio::post(stream.get_executor(), std::move(self));
                } else {
                    phase = Phase::writing;
                    ++stream.writes_in_flight_;
                    boost::asio::async_write(stream.socket_, buffers, std::move(self));
                }
                return;
            case Phase::answering:
                self.complete(error, error ? 0 : size);
                return;
            case Phase::writing:
                stream.wrote(buffers, bytes);
                self.complete(error, bytes);
                return;
            case Phase::dropped:
                self.complete({}, size);
                return;
            }
        }
    };

    template <class Buffers, class OnBytes>
    static void for_each_byte_run(const Buffers& buffers, std::size_t bytes, OnBytes&& on_bytes) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             bytes > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer buffer(*it);
            const std::size_t taken = buffer.size() < bytes ? buffer.size() : bytes;
            on_bytes(std::string_view(static_cast<const char*>(buffer.data()), taken));
            bytes -= taken;
        }
    }

    template <class Buffers>
    boost::system::error_code judge_incoming(const Buffers& buffers, std::size_t bytes) {
        if (max_message_bytes_) {
            for_each_byte_run(buffers, bytes, [this](std::string_view run) {
                incoming_.scan(run, [this](const FrameHeader& header) { judge(header); });
            });
        }
        return oversized_ ? oversized_error() : boost::system::error_code{};
    }

    template <class Buffers>
    void wrote(const Buffers& buffers, std::size_t bytes) {
        --writes_in_flight_;
        if (max_message_bytes_) {
            for_each_byte_run(buffers, bytes,
                              [this](std::string_view run) { outgoing_.scan(run, [](const FrameHeader&) {}); });
        }
        writes_done_.cancel();
    }

    void judge(const FrameHeader& header);
    static boost::system::error_code oversized_error();

    boost::asio::ip::tcp::socket socket_;
    std::string put_back_;
    std::optional<std::string> answer_;
    bool answer_written_ = false;
    std::optional<std::size_t> max_message_bytes_;
    FrameScanner incoming_;
    std::uint64_t message_bytes_ = 0;
    bool oversized_ = false;
    FrameScanner outgoing_;
    std::size_t writes_in_flight_ = 0;
    // Cancelled whenever a write of the library ends, to wake a close frame waiting for its turn.
    boost::asio::steady_timer writes_done_;
    bool close_frame_claimed_ = false;
};

// The library's teardown, found by argument-dependent lookup: the socket is closed at once, without
// waiting for the peer to close its side.
void teardown(boost::beast::role_type role, HubStream& stream, boost::system::error_code& error);

template <class Handler>
void async_teardown(boost::beast::role_type, HubStream& stream, Handler&& handler) {
    stream.close();
    boost::asio::post(stream.get_executor(),
                      boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}));
}

}  // namespace tvl::lan
