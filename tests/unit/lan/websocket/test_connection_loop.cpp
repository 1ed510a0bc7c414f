#include "lan/websocket/connection_loop.hpp"
#include "platform/async_runtime_asio.hpp"
#include "platform/task.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

namespace tvl::lan {
namespace {

TEST(ConnectionLoop, CloseInstructionsKeepOnlySendableCodesAndShortReasons) {
    const std::string longest(MAX_CLOSE_REASON_BYTES, 'r');
    const std::uint16_t kept[] = {1000, 1001, 1002, 1003, 1007, 1010, 1014, 3000, 4000, 4999};
    const std::uint16_t replaced[] = {0, 999, 1004, 1005, 1006, 1015, 2999, 5000, 65535};
    for (const std::uint16_t code : kept) {
        const auto frame = close_frame_for({code, longest});
        EXPECT_EQ(frame.code, code);
        EXPECT_EQ(frame.reason, longest) << code;
        const auto too_long = close_frame_for({code, longest + "r"});
        EXPECT_EQ(too_long.code, 1000) << code;
        EXPECT_TRUE(too_long.reason.empty()) << code;
    }
    for (const std::uint16_t code : replaced) {
        const auto frame = close_frame_for({code, "why"});
        EXPECT_EQ(frame.code, 1000) << code;
        EXPECT_TRUE(frame.reason.empty()) << code;
    }
    // The reason is measured in UTF-8 bytes: 41 three-byte characters are 123 bytes, 42 are too many.
    std::string euros;
    for (int i = 0; i < 41; ++i) {
        euros += "\xE2\x82\xAC";
    }
    EXPECT_EQ(close_frame_for({4000, euros}).code, 4000);
    EXPECT_EQ(close_frame_for({4000, euros + "\xE2\x82\xAC"}).code, 1000);
}

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

QueuedMessage text_message(std::string text) {
    return {QueuedMessage::Kind::text, std::make_shared<const std::string>(std::move(text))};
}

// What a client on loopback saw of a connection_loop that served it with these queued items: the texts
// it read, then the close frame that ended its reading.
struct ClientView {
    std::vector<std::string> texts;
    std::uint16_t close_code = 0;
    std::string close_reason;
};

// Both ends of a WebSocket connection over loopback, after the handshake.
struct ConnectedPair {
    websocket::stream<tcp::socket> client;
    HubWebSocket server;
};

// With `small_buffers`, the kernel holds little of what the server sends and the client does not read,
// so that a send of a few tens of kilobytes stays under way.
asio::awaitable<ConnectedPair> connect_pair(bool small_buffers = false) {
    const auto executor = co_await asio::this_coro::executor;
    tcp::acceptor listener(executor, {asio::ip::address_v4::loopback(), 0});
    websocket::stream<tcp::socket> client(executor);
    if (small_buffers) {
        client.next_layer().open(tcp::v4());
        client.next_layer().set_option(tcp::socket::receive_buffer_size(4096));
    }
    co_await client.next_layer().async_connect(listener.local_endpoint(), asio::use_awaitable);
    tcp::socket accepted = co_await listener.async_accept(asio::use_awaitable);
    if (small_buffers) {
        accepted.set_option(tcp::socket::send_buffer_size(4096));
    }
    HubWebSocket server(std::move(accepted));
    co_await (client.async_handshake("127.0.0.1", "/", asio::use_awaitable) &&
              server.async_accept(asio::use_awaitable));
    co_return ConnectedPair{std::move(client), std::move(server)};
}

// Runs connection_loop for the host page's role (no keep-alive), ignoring what the peer sends.
platform::TaskHandle spawn_loop(HubWebSocket& server, SendQueueReceiver queue) {
    return platform::spawn_task([](HubStream& stream, SendQueueReceiver receiver) -> asio::awaitable<void> {
        co_await connection_loop(stream, std::move(receiver), {}, [](MessageKind, std::string) {});
    }(server.next_layer(), std::move(queue)));
}

asio::awaitable<ClientView> serve_queued(std::vector<QueuedItem> items) {
    auto [client, server] = co_await connect_pair();
    auto [sender, receiver] = make_send_queue();
    for (QueuedItem& item : items) {
        sender.put(std::move(item));
    }
    const platform::TaskHandle loop = spawn_loop(server, std::move(receiver));

    ClientView view;
    for (;;) {
        boost::beast::flat_buffer buffer;
        const auto [error, read] = co_await client.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
        view.texts.push_back(boost::beast::buffers_to_string(buffer.data()));
    }
    view.close_code = client.reason().code;
    view.close_reason = std::string(client.reason().reason.data(), client.reason().reason.size());
    co_await loop.wait();
    co_return view;
}

TEST(ConnectionLoop, AfterACloseInstructionNothingMoreIsSentAndTheLoopEnds) {
    std::vector<QueuedItem> items;
    items.emplace_back(text_message("first"));
    items.emplace_back(QueuedClose{4000, "bye"});
    items.emplace_back(text_message("too late"));
    items.emplace_back(QueuedClose{1001, "again"});
    const ClientView view = test::run_awaitable(serve_queued(std::move(items)));
    EXPECT_EQ(view.texts, std::vector<std::string>{"first"});
    EXPECT_EQ(view.close_code, 4000);
    EXPECT_EQ(view.close_reason, "bye");
}

TEST(ConnectionLoop, ACloseInstructionWithAnUnsendableCodeClosesWithNormalClosure) {
    std::vector<QueuedItem> items;
    items.emplace_back(QueuedClose{1005, "no status"});
    const ClientView view = test::run_awaitable(serve_queued(std::move(items)));
    EXPECT_TRUE(view.texts.empty());
    EXPECT_EQ(view.close_code, 1000);
    EXPECT_EQ(view.close_reason, "");
}

// Queued messages leave together in gathered writes; each must still arrive whole and in order, with
// each of the three lengths a frame header can give.
TEST(ConnectionLoop, ABurstArrivesWholeAndInOrder) {
    test::run_awaitable([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connect_pair();
        auto [sender, receiver] = make_send_queue();
        std::vector<std::string> burst;
        for (int i = 0; i < 60; ++i) {
            const std::size_t size = i % 3 == 0 ? 5 : i % 3 == 1 ? 300 : 65'541;
            burst.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
            sender.put(text_message(burst.back()));
        }
        const platform::TaskHandle loop = spawn_loop(server, std::move(receiver));
        boost::beast::flat_buffer buffer;
        for (const std::string& expected : burst) {
            buffer.clear();
            co_await client.async_read(buffer, asio::use_awaitable);
            EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), expected);
        }

        sender.put(QueuedClose{1000, ""});
        const auto [error, read] = co_await client.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(error, websocket::error::closed);
        co_await loop.wait();
    }());
}

// A peer that does not take what it is sent keeps the loop's send under way; what the peer says meanwhile
// is still read and handed on.
TEST(ConnectionLoop, APeerIsReadAndRelayedWhileASendToItIsUnderWay) {
    test::run_awaitable(
        []() -> asio::awaitable<void> {
            auto [client, server] = co_await connect_pair(true);
            auto [sender, receiver] = make_send_queue();
            for (int i = 0; i < 40; ++i) {
                sender.put(text_message(std::string(60'000, 'x')));
            }
            auto heard = std::make_shared<std::vector<std::string>>();
            const platform::TaskHandle loop = platform::spawn_task(
                [](HubStream& stream, SendQueueReceiver queue,
                   std::shared_ptr<std::vector<std::string>> messages) -> asio::awaitable<void> {
                    // Named: GCC 12 mishandles a temporary that owns memory in a co_await's operand.
                    MessageHandler keep = [messages](MessageKind, std::string text) { messages->push_back(text); };
                    co_await connection_loop(stream, std::move(queue), {}, std::move(keep));
                }(server.next_layer(), std::move(receiver), heard));

            asio::steady_timer pause(co_await asio::this_coro::executor);
            for (int i = 0; i < 5; ++i) {
                const std::string said = "said " + std::to_string(i);
                co_await client.async_write(asio::buffer(said), asio::use_awaitable);
            }
            for (int tries = 0; tries < 500 && heard->size() < 5; ++tries) {
                pause.expires_after(std::chrono::milliseconds(10));
                co_await pause.async_wait(asio::use_awaitable);
            }
            EXPECT_EQ(*heard, (std::vector<std::string>{"said 0", "said 1", "said 2", "said 3", "said 4"}));
            client.next_layer().close();
            co_await loop.wait();
        }(),
        std::chrono::seconds(30));
}

// The header of a masked binary frame that announces `length` bytes, as a client writes it.
std::string announcing_header(std::uint64_t length) {
    std::string header{'\x82', '\xFF'};
    for (int shift = 56; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>(length >> shift));
    }
    return header.append("\x11\x22\x33\x44");
}

// Writes `bytes` to the socket again and again until a write fails.
asio::awaitable<void> keep_writing(tcp::socket& socket, std::string bytes) {
    for (;;) {
        const auto [error, written] =
            co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (error) {
            co_return;
        }
    }
}

// Everything the socket still gives until it ends, and how it ended.
asio::awaitable<std::pair<std::string, boost::system::error_code>> read_to_end(tcp::socket& socket) {
    std::string bytes;
    std::array<char, 4096> piece{};
    for (;;) {
        const auto [error, read] =
            co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        bytes.append(piece.data(), read);
        if (error) {
            co_return std::pair{bytes, error};
        }
    }
}

std::string close_frame_bytes(std::uint16_t code, std::string_view reason) {
    std::string bytes{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                      static_cast<char>(code & 0xFF)};
    return bytes.append(reason);
}

// A peer that goes on sending the rest of an oversized frame and never ends its side: the connection reads
// and drops what comes for the close's time limit, then ends by itself. The peer got the 1009 first.
TEST(ConnectionLoop, APeerThatKeepsSendingAfterThe1009IsDrainedUntilTheCloseLimitAndNoLonger) {
    test::run_awaitable(
        []() -> asio::awaitable<void> {
            auto [client, server] = co_await connect_pair();
            auto [sender, receiver] = make_send_queue();
            tcp::socket& peer = client.next_layer();
            const std::string header = announcing_header(std::uint64_t{1} << 40);
            co_await asio::async_write(peer, asio::buffer(header), asio::use_awaitable);
            const auto announced = std::chrono::steady_clock::now();
            const platform::TaskHandle loop = spawn_loop(server, std::move(receiver));
            // The peer's writing fails only once the connection has closed its socket.
            const auto [bytes, error] = co_await (read_to_end(peer) && keep_writing(peer, std::string(16'384, 'x')));
            const auto ended_after = std::chrono::steady_clock::now() - announced;
            EXPECT_EQ(bytes, close_frame_bytes(1009, "Max payload size exceeded"));
            EXPECT_EQ(error, asio::error::eof) << "the close frame is followed by the end of the stream";
            EXPECT_GE(ended_after, FINAL_CLOSE_TIMEOUT) << "the connection ended before its close limit";
            EXPECT_LT(ended_after, FINAL_CLOSE_TIMEOUT + std::chrono::seconds(4));
            co_await loop.wait();
        }(),
        std::chrono::seconds(30));
}

// A peer whose connection is closed while it still has unread messages of the peer's: the peer's answer to
// the close frame completes the exchange and it sees the end of the stream, not a reset.
TEST(ConnectionLoop, ClosingWithinALimitEndsWithTheEndOfTheStreamThoughThePeersMessagesWereUnread) {
    test::run_awaitable([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connect_pair();
        for (int i = 0; i < 3; ++i) {
            co_await client.async_write(asio::buffer(std::string(1000, 'u')), asio::use_awaitable);
        }
        const platform::TaskHandle closing = platform::spawn_task(
            close_within(server.next_layer(), QueuedClose{1001, "host left"}, CLOSE_WAIT));
        boost::beast::flat_buffer buffer;
        const auto [error, read] = co_await client.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(error, websocket::error::closed) << error.message();
        EXPECT_EQ(client.reason().code, 1001);
        co_await closing.wait();
    }());
}

}  // namespace
}  // namespace tvl::lan
