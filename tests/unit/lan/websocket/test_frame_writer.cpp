/*
 * Tests FrameWriter, which turns queued messages and control payloads into final, unmasked
 * WebSocket frames held as gather buffers. unwritten() gives the buffers still to send. written(n)
 * moves past n sent bytes and returns how many frames those bytes finished. done() says nothing is
 * left, and keep_only_started_frame() cuts the batch down to the frame in progress. The helpers
 * build messages, optionally counted in a SenderBacklog, imitate short gathered writes, and decode
 * the stream as a client would. The tests check header bytes, that payloads are not copied, frame
 * order under partial writes, and when each message is let go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lan/websocket/frame_writer.hpp"

namespace tvl::lan {
namespace {

// Far larger than any test's total, so counting payload bytes here never comes near the bound.
constexpr std::size_t BACKLOG_BOUND = 1 << 30;

// The seed makes different payloads differ. The i / 251 term shifts the i * 13 sequence as i
// grows, so 256-byte blocks are not exact repeats and a misplaced block changes the compared
// string.
std::string pattern(std::size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 13 + seed + i / 251);
    }
    return bytes;
}

// `offset` is where the message begins inside the shared string; the header test puts three
// foreign bytes before it.
QueuedMessage message(QueuedMessage::Kind kind, std::string payload, std::size_t offset = 0) {
    return {kind, std::make_shared<const std::string>(std::move(payload)), offset};
}

// A message counted in the backlog for as long as it exists.
QueuedMessage counted(const std::shared_ptr<SenderBacklog>& backlog, std::string payload) {
    QueuedMessage counted = message(QueuedMessage::Kind::binary, std::move(payload));
    // The share is the payload size, so a backlog holding these messages counts exactly their
    // payload bytes: 200 + 10 + 0 + 70 = 280 in the written-count test.
    counted.backlog = BacklogShare(backlog, counted.bytes().size());
    return counted;
}

// Joins the buffers in order, giving the bytes a gathered write of all of them would send.
std::string bytes_of(std::span<const boost::asio::const_buffer> buffers) {
    std::string bytes;
    for (const boost::asio::const_buffer& buffer : buffers) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    return bytes;
}

// Writes up to `limit` bytes of what is unwritten, as a short gathered write would.
std::string write_some(FrameWriter& batch, std::size_t limit, std::size_t& completed) {
    std::string out;
    for (const boost::asio::const_buffer& buffer : batch.unwritten()) {
        // Once `limit` is reached, later buffers add zero bytes. For example, a limit of 3 over
        // buffers of 2 and 5 bytes takes 2, then 1.
        out.append(static_cast<const char*>(buffer.data()), std::min(buffer.size(), limit - out.size()));
    }
    // Summing the frames each call reports lets the caller check that every frame is counted once
    // across all pieces.
    completed += batch.written(out.size());
    return out;
}

// The defaulted == lets a whole decoded stream be compared with the frames that were fed in.
struct Decoded {
    std::uint8_t opcode;
    std::string payload;
    bool operator==(const Decoded&) const = default;
};

// Google Test uses this for failure messages, so a mismatch shows the opcode and size instead of
// dumping a payload of up to 70000 bytes.
void PrintTo(const Decoded& frame, std::ostream* out) {
    *out << "opcode " << int(frame.opcode) << ", " << frame.payload.size() << " bytes";
}

// Reads a server's frames back as a client would, checking that each is final, unmasked and spells its
// length in the shortest form.
std::vector<Decoded> decode(std::string_view stream) {
    std::vector<Decoded> frames;
    while (!stream.empty()) {
        EXPECT_GE(stream.size(), 2u);
        const auto first = static_cast<std::uint8_t>(stream[0]);
        const auto second = static_cast<std::uint8_t>(stream[1]);
        // A high nibble of exactly 0x80 means FIN is set and the three reserved bits are clear.
        EXPECT_EQ(first & 0xF0, 0x80) << "FIN set, no reserved bit";
        EXPECT_EQ(second & 0x80, 0) << "not masked";
        // A 7-bit length of 126 means a 16-bit length follows, and 127 means a 64-bit one.
        std::uint64_t length = second & 0x7F;
        const std::size_t width = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (width > 0) {
            length = 0;
            for (std::size_t i = 0; i < width; ++i) {
                // Big-endian: the last three of eight bytes, 0x01 0x00 0x05, give 65541.
                length = length << 8 | static_cast<std::uint8_t>(stream[2 + i]);
            }
            // A 16-bit form under 126, or a 64-bit form under 65536, would have fit a shorter
            // form.
            EXPECT_GE(length, width == 2 ? 126u : 65536u) << "shortest length form";
        }
        stream.remove_prefix(2 + width);
        // Stops rather than read past the end of a truncated frame.
        if (stream.size() < length) {
            ADD_FAILURE() << "a frame cut short";
            break;
        }
        frames.push_back({static_cast<std::uint8_t>(first & 0x0F), std::string(stream.substr(0, length))});
        stream.remove_prefix(length);
    }
    return frames;
}

// The sizes sit at the edges of the forms. 125 is the largest inline length and 126 the smallest
// 16-bit one. 65535 is the largest 16-bit length and 65536 the smallest 64-bit one. 65541 checks
// the low byte.
TEST(FrameWriter, HeadersSpellEachLengthInItsShortestFormUnmasked) {
    struct Case {
        std::size_t size;
        std::vector<std::uint8_t> length_bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {125, {0x7D}},
        {126, {0x7E, 0x00, 0x7E}},
        {65535, {0x7E, 0xFF, 0xFF}},
        {65536, {0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
        {65541, {0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x05}},
    };
    for (const Case& c : cases) {
        for (const auto kind : {QueuedMessage::Kind::text, QueuedMessage::Kind::binary}) {
            SCOPED_TRACE(testing::Message()
                         << c.size << " bytes, " << (kind == QueuedMessage::Kind::text ? "text" : "binary"));
            // Three bytes in front that are not the message.
            const QueuedMessage sent = message(kind, "pre" + pattern(c.size), 3);
            FrameWriter batch;
            batch.add_message(sent);
            const auto buffers = batch.unwritten();
            // Exactly a header buffer and a payload buffer.
            ASSERT_EQ(buffers.size(), 2u);
            // 0x81 is FIN plus text opcode 1, and 0x82 is FIN plus binary opcode 2.
            std::string expected_header(1, kind == QueuedMessage::Kind::text ? '\x81' : '\x82');
            expected_header.append(c.length_bytes.begin(), c.length_bytes.end());
            EXPECT_EQ(bytes_of(buffers.first(1)), expected_header);
            // The payload is the queued message's own bytes.
            EXPECT_EQ(buffers[1].data(), sent.payload->data() + 3);
            EXPECT_EQ(buffers[1].size(), c.size);
        }
    }
}

// The ping is 0x89 with length 13, the pong is 0x8A with length 0, and the close is 0x88 with five
// bytes: the two-byte code, then "bye".
TEST(FrameWriter, ControlFramesCarryTheirPayload) {
    FrameWriter batch;
    batch.add_control(FrameOpcode::ping, "are you there");
    batch.add_control(FrameOpcode::pong, "");
    batch.add_control(FrameOpcode::close, close_payload({1000, "bye"}));
    // The explicit length of 24 (2 + 13 + 2 + 2 + 5) is needed because the literal holds a zero
    // byte, the pong's length, where a plain C-string construction would stop.
    EXPECT_EQ(bytes_of(batch.unwritten()), std::string("\x89\x0D"
                                                       "are you there"
                                                       "\x8A\x00"
                                                       "\x88\x05\x03\xE8"
                                                       "bye",
                                                       24));
}

TEST(FrameWriter, WrittenInOddPiecesItGivesEveryFrameInOrder) {
    const std::vector<Decoded> frames = {
        {0x1, "hello"},
        {0x2, pattern(300, 1)},
        {0x9, "p"},
        {0xA, ""},
        {0x2, ""},
        {0x1, pattern(65536, 2)},
        {0x2, pattern(70000, 3)},
        {0x8, close_payload({4001, "done"})},
    };
    // A piece of 1 splits every header byte. 3 and 7 cut across header and payload boundaries at
    // odd places. 4099 cuts inside the large payloads, and 1 << 20 writes everything at once.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4099}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        FrameWriter batch;
        for (const Decoded& frame : frames) {
            // Opcodes 1 and 2 are data messages; the rest are control frames.
            if (frame.opcode <= 0x2) {
                batch.add_message(message(
                    frame.opcode == 0x1 ? QueuedMessage::Kind::text : QueuedMessage::Kind::binary, frame.payload));
            } else {
                batch.add_control(static_cast<FrameOpcode>(frame.opcode), frame.payload);
            }
        }
        std::string stream;
        std::size_t completed = 0;
        while (!batch.done()) {
            const std::string out = write_some(batch, piece, completed);
            // Each round before done() must give some bytes, or the loop would never end.
            ASSERT_FALSE(out.empty()) << "unwritten bytes while not done";
            stream += out;
        }
        EXPECT_TRUE(batch.unwritten().empty());
        EXPECT_EQ(completed, frames.size());
        EXPECT_EQ(decode(stream), frames);
    }
}

TEST(FrameWriter, WrittenCountsCompletedFramesAndLetsGoOfEachMessageAsItsFrameIsOut) {
    const auto backlog = std::make_shared<SenderBacklog>(BACKLOG_BOUND);
    FrameWriter batch;
    batch.add_message(counted(backlog, pattern(200)));  // 4 + 200
    batch.add_control(FrameOpcode::ping, "x");          // 2 + 1
    batch.add_message(counted(backlog, pattern(10)));   // 2 + 10
    batch.add_message(counted(backlog, ""));            // 2
    batch.add_message(counted(backlog, pattern(70)));   // 2 + 70
    // The ping is added as a control frame, not a counted message, so it adds nothing to the
    // backlog.
    ASSERT_EQ(backlog->bytes(), 280u);
    // The buffers are built before any bytes are reported written, as every test here does.
    batch.unwritten();

    struct Step {
        std::size_t bytes;
        std::size_t completed;
        std::size_t backlog_left;
    };
    // The frames are 204, 3, 12, 2 and 72 bytes, and the steps add up to the same 293. A message
    // leaves the backlog only with its frame's last byte, so the 200 bytes drop at byte 204, not
    // before.
    const Step steps[] = {
        {2, 0, 280},    // inside the first header
        {2, 0, 280},    // the header exactly
        {199, 0, 280},  // all but the last payload byte
        {1, 1, 80},     // the first frame
        {3, 1, 80},     // the ping
        {14, 2, 70},    // the third frame and the header of the empty fourth, which is all of it
        {71, 0, 70},    // all but one byte of the last
        {1, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "writing " << step.bytes);
        EXPECT_FALSE(batch.done());
        EXPECT_EQ(batch.written(step.bytes), step.completed);
        EXPECT_EQ(backlog->bytes(), step.backlog_left);
    }
    EXPECT_TRUE(batch.done());
}

TEST(FrameWriter, KeepsOnlyTheRestOfTheFrameBeingWritten) {
    const std::string first = pattern(100, 1), second = pattern(300, 2), third = pattern(50, 3);
    std::string whole;
    {
        FrameWriter batch;
        for (const std::string& payload : {first, second, third}) {
            batch.add_message(message(QueuedMessage::Kind::binary, payload));
        }
        whole = bytes_of(batch.unwritten());
    }
    // The first frame has a 2-byte header and 100 bytes (102). The second has a 4-byte header
    // because 300 > 125, so it ends at 102 + 304 = 406.
    const std::size_t second_starts = 2 + first.size();
    const std::size_t second_ends = second_starts + 4 + second.size();
    struct Case {
        const char* name;
        std::size_t written;
        // The bytes kept: from `written` up to here.
        std::size_t kept_until;
    };
    // A frame not yet begun is dropped, so nothing written keeps nothing. Stopping exactly at the
    // end of a frame keeps nothing either.
    const Case cases[] = {
        {"nothing written", 0, 0},
        {"inside the first header", 1, second_starts},
        {"inside the second header", second_starts + 3, second_ends},
        {"after the second header", second_starts + 4, second_ends},
        {"inside the second payload", second_starts + 77, second_ends},
        {"the last byte of the second left", second_ends - 1, second_ends},
        {"at the end of the second", second_ends, second_ends},
        {"at the end of the first", second_starts, second_starts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backlog = std::make_shared<SenderBacklog>(BACKLOG_BOUND);
        FrameWriter batch;
        for (const std::string& payload : {first, second, third}) {
            batch.add_message(counted(backlog, payload));
        }
        batch.unwritten();
        batch.written(c.written);
        // The frame in progress keeps only its unwritten rest. Finished frames and frames not yet
        // started are dropped, along with their messages.
        batch.keep_only_started_frame();
        EXPECT_EQ(bytes_of(batch.unwritten()), whole.substr(c.written, c.kept_until - c.written));
        // done() holds exactly when no frame was kept.
        EXPECT_EQ(batch.done(), c.written == c.kept_until);
        // Only the message of the frame kept is still held.
        const std::size_t held = c.kept_until == c.written       ? 0
                                 : c.kept_until == second_starts ? first.size()
                                                                 : second.size();
        EXPECT_EQ(backlog->bytes(), held);
        std::size_t completed = 0;
        // Writing everything that is left completes the kept frame, if there is one, and lets its
        // message go.
        write_some(batch, whole.size(), completed);
        EXPECT_EQ(completed, held > 0 ? 1u : 0u);
        EXPECT_TRUE(batch.done());
        EXPECT_EQ(backlog->bytes(), 0u);
    }
}

// 1000 is 0x03E8 and 4999 is 0x1387, high byte first. An empty reason leaves just the two code
// bytes, and reason bytes above 0x7F are copied unchanged. The code is not range-checked: 0xABCD
// is written as its two bytes.
TEST(FrameWriter, ClosePayloadIsTheCodeInNetworkOrderThenTheReason) {
    EXPECT_EQ(close_payload({1000, "bye"}), std::string("\x03\xE8"
                                                        "bye"));
    EXPECT_EQ(close_payload({4999, ""}), std::string("\x13\x87"));
    EXPECT_EQ(close_payload({0xABCD, "r\xC3\xA9"}), std::string("\xAB\xCD"
                                                                "r\xC3\xA9"));
}

}  // namespace
}  // namespace tvl::lan
