/*
 * Implements HubStream's out-of-line members: a close frame written by hand between the library's
 * frames, the check of each data frame header against the message limit, and a teardown that
 * closes at once. write_close_frame sets close_frame_claimed_ so that WriteOp drops later library
 * writes. It then sleeps on writes_done_, which wrote() and close() cancel, until no library write
 * is in flight and the outgoing scanner sits at a frame boundary.
 */
#include "lan/hub_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

namespace tvl::lan {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

constexpr std::uint8_t FIN_AND_CLOSE_OPCODE = 0x88;
constexpr std::uint8_t CONTINUATION_OPCODE = 0x0;
constexpr std::uint8_t TEXT_OPCODE = 0x1;
constexpr std::uint8_t BINARY_OPCODE = 0x2;

// A server's close frame: unmasked, the code in two bytes and the reason, or no payload without a code.
std::string close_frame_bytes(const websocket::close_reason& frame) {
    std::string bytes;
    bytes.push_back(static_cast<char>(FIN_AND_CLOSE_OPCODE));
    if (frame.code == websocket::close_code::none) {
        // Second byte zero: unmasked, payload length 0.
        bytes.push_back('\0');
        return bytes;
    }
    // Example: code 1000 with reason "bye" gives 0x88, 0x05, 0x03, 0xE8, then "bye".
    bytes.push_back(static_cast<char>(2 + frame.reason.size()));
    bytes.push_back(static_cast<char>(frame.code >> 8));
    bytes.push_back(static_cast<char>(frame.code & 0xFF));
    bytes.append(frame.reason.data(), frame.reason.size());
    return bytes;
}

}  // namespace

HubStream::HubStream(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), writes_done_(socket_.get_executor()) {}

void HubStream::begin_answer(std::string answer) {
    answer_ = std::move(answer);
    // Reset so that the next library write is replaced by this new answer.
    answer_written_ = false;
}

asio::awaitable<void> HubStream::write_close_frame(const websocket::close_reason& frame) {
    // Claimed first, so that the library starts no frame of its own from here on.
    close_frame_claimed_ = true;
    const std::string bytes = close_frame_bytes(frame);
    // Waiting for a boundary keeps the close frame from landing inside a frame the library is
    // partway through writing.
    while (writes_in_flight_ > 0 || !outgoing_.at_boundary()) {
        if (!socket_.is_open()) {
            co_return;
        }
        // Expiry at max means only a cancel from wrote() or close() ends the wait.
        writes_done_.expires_at(asio::steady_timer::time_point::max());
        co_await writes_done_.async_wait(no_throw);
        // A cancelled coroutine returns without writing anything.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            co_return;
        }
    }
    co_await asio::async_write(socket_, asio::buffer(bytes), no_throw);
}

void HubStream::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Wakes a waiting write_close_frame, which then sees the closed socket and returns.
    writes_done_.cancel();
}

void HubStream::judge(const FrameHeader& header) {
    if (header.opcode == TEXT_OPCODE || header.opcode == BINARY_OPCODE) {
        // A text or binary frame starts a new message, so the count restarts; control frames
        // return uncounted.
        message_bytes_ = 0;
    } else if (header.opcode != CONTINUATION_OPCODE) {
        return;
    }
    // Example with limit 1000: a 600-byte text frame stores 600; a following 500-byte continuation
    // gives 1100, which sets oversized_.
    if (header.payload_bytes > *max_message_bytes_ || message_bytes_ + header.payload_bytes > *max_message_bytes_) {
        // oversized_ is never cleared, so this read and every later one fail.
        oversized_ = true;
        return;
    }
    message_bytes_ += header.payload_bytes;
}

boost::system::error_code HubStream::oversized_error() { return websocket::error::message_too_big; }

void teardown(boost::beast::role_type, HubStream& stream, boost::system::error_code& error) {
    stream.close();
    // Cleared so the library sees the teardown succeed without waiting for the peer.
    error = {};
}

}  // namespace tvl::lan
