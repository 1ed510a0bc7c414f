#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tvl::lan {

// The TCP stream of a hub connection. The WebSocket library answers the upgrade request over it; from
// then on the connection reads and writes its frames itself (connection_loop). For the library this
// layer:
// - closes the socket at once where the library would wait for the peer to close TCP (its teardown,
//   below);
// - writes the handshake answer exactly as the connection decided it, without fields of the library's;
// - keeps the bytes that arrived together with the upgrade request for the connection.
class HubStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    explicit HubStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }
    const boost::asio::ip::tcp::socket& next_layer() const { return socket_; }

    // Bytes read together with the upgrade request that belong to the WebSocket stream.
    void keep_early_bytes(std::string_view bytes) { early_bytes_.append(bytes); }
    std::string take_early_bytes() { return std::exchange(early_bytes_, std::string()); }

    // Until end_answer, whatever the library writes is replaced by `answer`, written once.
    void begin_answer(std::string answer);
    void end_answer() { answer_.reset(); }

    // Closes the socket: operations under way end with an error, and so does every later one.
    void close();

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        if (!answer_) {
            return socket_.async_write_some(buffers, std::forward<Token>(token));
        }
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            AnswerOp{*this, boost::asio::buffer_size(buffers)}, token, socket_);
    }

private:
    // Writes the answer in place of the library's first write, and reports every write as done in full.
    struct AnswerOp {
        HubStream& stream;
        std::size_t size;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t = 0) {
            if (!std::exchange(started, true)) {
                if (!std::exchange(stream.answer_written_, true)) {
                    boost::asio::async_write(stream.socket_, boost::asio::buffer(*stream.answer_), std::move(self));
                } else {
                    boost::asio::post(stream.get_executor(), std::move(self));
                }
                return;
            }
            self.complete(error, error ? 0 : size);
        }
    };

    boost::asio::ip::tcp::socket socket_;
    std::string early_bytes_;
    std::optional<std::string> answer_;
    bool answer_written_ = false;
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
