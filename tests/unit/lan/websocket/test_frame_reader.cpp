/*
 * Tests FrameReader, which turns the bytes a client sends into whole text and binary messages,
 * control frames and faults, checked against a size limit. Helpers build frames as a client writes
 * them, with masking, a chosen length form and close bodies. read() feeds a stream to one reader
 * in pieces, calling next() on each piece until a step gives neither event nor fault, and gathers
 * an Outcome: the events, at most one fault and the count of bytes taken. Tests compare whole
 * Outcomes with ==, and cutting a stream in different places must not change its Outcome.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lan/websocket/frame_reader.hpp"

namespace tvl::lan {
namespace {

// Size limit for most readers here; a message of exactly LIMIT bytes is accepted and LIMIT + 1 is
// refused.
constexpr std::size_t LIMIT = 65536;
// Text and binary events come back with this many leading zero bytes before the message, as
// with_headroom() builds them.
constexpr std::size_t HEADROOM = 5;

// FIN is the final-fragment bit of a frame's first byte; the opcodes below are combined with it by
// OR, as in FIN | TEXT.
constexpr std::uint8_t FIN = 0x80;
constexpr std::uint8_t CONTINUATION = 0x0;
constexpr std::uint8_t TEXT = 0x1;
constexpr std::uint8_t BINARY = 0x2;
constexpr std::uint8_t CLOSE = 0x8;
constexpr std::uint8_t PING = 0x9;
constexpr std::uint8_t PONG = 0xA;

using Kind = IncomingEvent::Kind;

// How a header spells its payload length: the shortest form, or a chosen one (which may be too long).
enum class LengthForm { shortest, bits7, bits16, bits64 };

// One generator shared by every header() call, with a fixed seed so mask keys repeat from run to
// run; a frame's key depends on how many headers were built before it.
std::mt19937& mask_keys() {
    static std::mt19937 keys(20240611);
    return keys;
}

// A frame header as a client writes it, with a fresh mask key unless `masked` is false.
std::string header(std::uint8_t first, std::uint64_t length, LengthForm form = LengthForm::shortest,
                   bool masked = true) {
    // Shortest form: lengths under 126 fit the 7-bit field, up to 0xFFFF the 16-bit one, larger
    // ones need 64 bits; 126 takes 16 bits and 65536 takes 64.
    if (form == LengthForm::shortest) {
        form = length < 126 ? LengthForm::bits7 : length <= 0xFFFF ? LengthForm::bits16 : LengthForm::bits64;
    }
    const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
    std::string bytes(1, static_cast<char>(first));
    // For bits16 and bits64 the 7-bit field holds the marker 126 or 127, and the length follows in
    // 2 or 8 bytes.
    const std::size_t width = form == LengthForm::bits16 ? 2 : form == LengthForm::bits64 ? 8 : 0;
    const std::uint8_t field = form == LengthForm::bits16   ? 126
                               : form == LengthForm::bits64 ? 127
                                                            : static_cast<std::uint8_t>(length);
    bytes.push_back(static_cast<char>(mask_bit | field));
    // Length bytes go most significant first: 300 in 16 bits gives 0x01 then 0x2C.
    for (std::size_t i = 0; i < width; ++i) {
        bytes.push_back(static_cast<char>(length >> (8 * (width - 1 - i))));
    }
    if (masked) {
        // Key bytes are written lowest first; frame() reads the key back from the header's last
        // four bytes, so only their order in the header matters.
        const std::uint32_t key = mask_keys()();
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(key >> (8 * i)));
        }
    }
    return bytes;
}

// A whole client frame: header, then the payload masked with the header's key.
std::string frame(std::uint8_t first, std::string_view payload, LengthForm form = LengthForm::shortest,
                  bool masked = true) {
    std::string bytes = header(first, payload.size(), form, masked);
    // An unmasked frame is XORed with zero bytes, leaving the payload as it is.
    const std::string key = masked ? bytes.substr(bytes.size() - 4) : std::string(4, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Payload byte i is XORed with key byte i mod 4, so payload byte 5 uses the header's
        // second key byte.
        bytes.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    }
    return bytes;
}

std::string close_body(std::uint16_t code, std::string_view reason = "") {
    // Code in network order, most significant byte first: 1001 gives 0x03 0xE9, then the reason's
    // bytes unchanged.
    std::string body{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return body.append(reason);
}

std::string text_payload(std::size_t size) {
    std::string bytes(size, '\0');
    // Letters a to z repeating, so a text payload is valid UTF-8 at any size.
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// Every byte value, ill-formed UTF-8 included.
std::string binary_payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    }
    return bytes;
}

std::string with_headroom(std::string_view message, std::size_t headroom = HEADROOM) {
    // Expected bytes of a text or binary event: `headroom` zero bytes the reader leaves in front,
    // then the message.
    return std::string(headroom, '\0').append(message);
}

// One event copied out of an IncomingStep into an owned string, so that whole Outcomes can be
// compared with ==; close_code is empty unless the reader gave one.
struct Seen {
    Kind kind;
    std::string bytes;
    std::optional<std::uint16_t> close_code;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
    // Indexed by the Kind's value, so this list must follow the order of IncomingEvent::Kind's
    // enumerators.
    static const char* const names[] = {"text", "binary", "ping", "pong", "close"};
    *out << names[static_cast<int>(seen.kind)] << "(" << seen.bytes.size() << " bytes";
    // Short payloads are printed whole so a failing comparison shows them; long ones only by size.
    if (seen.bytes.size() <= 40) {
        *out << " \"" << seen.bytes << "\"";
    }
    if (seen.close_code) {
        *out << ", code " << *seen.close_code;
    }
    *out << ")";
}

Seen text(std::string_view message) { return {Kind::text, with_headroom(message), std::nullopt}; }
Seen binary(std::string_view message) { return {Kind::binary, with_headroom(message), std::nullopt}; }
// Ping and pong expectations carry no headroom, unlike text and binary.
Seen ping(std::string_view payload) { return {Kind::ping, std::string(payload), std::nullopt}; }
Seen pong(std::string_view payload) { return {Kind::pong, std::string(payload), std::nullopt}; }
// A close frame with an empty payload is expected as closed(std::nullopt): no code, no reason.
Seen closed(std::optional<std::uint16_t> code, std::string_view reason = "") {
    return {Kind::close, std::string(reason), code};
}

// Everything the reader made of a stream, and how many of its bytes it took.
struct Outcome {
    std::vector<Seen> events;
    std::optional<IncomingFault> fault;
    std::size_t used = 0;
    bool operator==(const Outcome&) const = default;
};

}  // namespace

// Kept in tvl::lan itself: argument-dependent lookup for IncomingFault searches tvl::lan but
// ignores the unnamed namespace's members, so googletest would not find it there. The names must
// follow IncomingFault's order.
void PrintTo(IncomingFault fault, std::ostream* out) {
    static const char* const names[] = {"oversized", "protocol", "invalid_utf8"};
    *out << names[static_cast<int>(fault)];
}

namespace {

// Lets a failed Outcome comparison show each event, the fault if any, and the count of bytes
// taken.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "{";
    for (const Seen& seen : outcome.events) {
        PrintTo(seen, out);
        *out << " ";
    }
    if (outcome.fault) {
        *out << "fault ";
        PrintTo(*outcome.fault, out);
        *out << " ";
    }
    *out << "used " << outcome.used << "}";
}

// Gives the reader the stream in pieces ending at `cuts` (then the rest), as a connection would, each piece
// until it is all taken or the reader takes nothing more.
Outcome read(FrameReader& reader, std::string_view stream, const std::vector<std::size_t>& cuts = {}) {
    Outcome outcome;
    std::size_t from = 0;
    // The stream's size closes the list, so cuts {3, 10} on 20 bytes give pieces [0,3), [3,10) and
    // [10,20).
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        std::string_view piece = stream.substr(from, end - from);
        from = end;
        // A call gives at most one event, so the same piece is offered again until a step gives
        // neither event nor fault.
        for (;;) {
            const IncomingStep step = reader.next(piece);
            // The reader must never claim more bytes than it was offered.
            EXPECT_LE(step.used, piece.size());
            outcome.used += step.used;
            piece.remove_prefix(step.used);
            if (step.event) {
                outcome.events.push_back({step.event->kind, step.event->bytes, step.event->close_code});
            }
            if (step.fault) {
                // After a fault the loop still calls next() once more; a reader that faulted again
                // fails here.
                EXPECT_FALSE(outcome.fault) << "a second fault";
                outcome.fault = step.fault;
            }
            // Bytes of a piece left after such a step are never offered again, so a cut reading
            // matches the whole one only if the reader takes every byte it can hold before
            // returning nothing.
            if (!step.event && !step.fault) {
                break;
            }
        }
    }
    return outcome;
}

Outcome read(std::string_view stream, const std::vector<std::size_t>& cuts = {}) {
    // A fresh reader per call, so no state carries over between readings.
    FrameReader reader(LIMIT, HEADROOM);
    return read(reader, stream, cuts);
}

std::vector<std::size_t> byte_by_byte(std::size_t size) {
    std::vector<std::size_t> cuts;
    // Cuts at every byte: a 3-byte stream gives cuts {1, 2} and three one-byte pieces.
    for (std::size_t at = 1; at < size; ++at) {
        cuts.push_back(at);
    }
    return cuts;
}

std::vector<std::size_t> random_cuts(std::size_t size, unsigned seed) {
    // Seeded, so each seed gives the same cuts on every run.
    std::mt19937 random(seed);
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (;;) {
        // Mostly short pieces, so that cuts land in headers; now and then a long one.
        at += random() % 8 == 0 ? 1 + random() % 3000 : 1 + random() % 9;
        // Cuts rise strictly and stay inside the stream, so no piece is empty; the last piece is
        // the rest.
        if (at >= size) {
            return cuts;
        }
        cuts.push_back(at);
    }
}

TEST(FrameReader, GivesWholeMessagesOfEveryLengthFormAfterTheirHeadroom) {
    struct Case {
        std::size_t size;
        std::size_t header_size;
    };
    // header_size counts the two fixed bytes, any extended length and the 4-byte mask key: 125
    // bytes use 2 + 4 = 6, 126 uses 2 + 2 + 4 = 8, and 65536 uses 2 + 8 + 4 = 14.
    const Case cases[] = {{0, 6}, {125, 6}, {126, 8}, {65535, 8}, {65536, 14}};
    for (const Case& c : cases) {
        for (const std::uint8_t opcode : {TEXT, BINARY}) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, opcode " << int(opcode));
            const std::string payload = opcode == TEXT ? text_payload(c.size) : binary_payload(c.size);
            const std::string stream = frame(FIN | opcode, payload);
            ASSERT_EQ(stream.size(), c.header_size + c.size);
            // The whole stream must be taken and give one message with no fault.
            const Outcome expected{{opcode == TEXT ? text(payload) : binary(payload)}, std::nullopt, stream.size()};
            EXPECT_EQ(read(stream), expected);
        }
    }
}

TEST(FrameReader, HeadroomIsWhatTheReaderWasToldToLeave) {
    for (const std::size_t headroom : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
        FrameReader reader(LIMIT, headroom);
        // The empty binary still gets its headroom.
        const Outcome outcome = read(reader, frame(FIN | TEXT, "hi") + frame(FIN | BINARY, ""));
        ASSERT_EQ(outcome.events.size(), 2u) << headroom;
        EXPECT_EQ(outcome.events[0].bytes, with_headroom("hi", headroom));
        EXPECT_EQ(outcome.events[1].bytes, with_headroom("", headroom));
    }
}

TEST(FrameReader, JoinsFragmentsAndGivesControlFramesInBetweenAsTheyCome) {
    // "€" is E2 82 AC: the second fragment ends inside it.
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Seen> events;
    };
    // Control frames come out as they arrive, ahead of the message they interrupt; a close in the
    // middle of a message gives only the close, and neither the unfinished text nor the frame
    // after it is given.
    const Case cases[] = {
        {"text cut inside a character, with a ping and a pong between fragments",
         frame(TEXT, "h\xC3\xA9llo ") + frame(PING | FIN, "are you there") +
             frame(CONTINUATION, "w\xC3\xB6rld " + euro.substr(0, 1)) + frame(FIN | PONG, "") +
             frame(FIN | CONTINUATION, euro.substr(1) + "!"),
         {ping("are you there"), pong(""), text("h\xC3\xA9llo w\xC3\xB6rld " + euro + "!")}},
        {"binary with empty fragments",
         frame(BINARY, "") + frame(CONTINUATION, binary_payload(300)) + frame(CONTINUATION, "") +
             frame(FIN | CONTINUATION, ""),
         {binary(binary_payload(300))}},
        {"an empty text in one empty first fragment and an empty last one",
         frame(TEXT, "") + frame(FIN | CONTINUATION, ""),
         {text("")}},
        {"messages one after another, the second in fragments",
         frame(FIN | BINARY, "one") + frame(TEXT, "tw") + frame(FIN | CONTINUATION, "o") + frame(FIN | TEXT, "three"),
         {binary("one"), text("two"), text("three")}},
        {"a close frame between fragments ends the stream",
         frame(TEXT, "par") + frame(FIN | CLOSE, close_body(1001, "away")) + frame(FIN | CONTINUATION, "t"),
         {closed(1001, "away")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = read(c.stream);
        EXPECT_EQ(outcome.events, c.events);
        EXPECT_EQ(outcome.fault, std::nullopt);
    }
}

TEST(FrameReader, HoweverTheStreamIsCutTheEventsAreTheSame) {
    // The first stream covers each kind and length form and goes on past a close; the second has a
    // text whose last fragment makes it invalid UTF-8; the third ends in an oversized header. Each
    // cut reading must equal the whole one, fault and bytes taken included.
    const std::string streams[] = {
        frame(TEXT, "fragm\xE2\x82") + frame(FIN | PING, "p1") + frame(CONTINUATION, "\xAC") + frame(FIN | PONG, "") +
            frame(FIN | CONTINUATION, "ent") + frame(FIN | BINARY, binary_payload(LIMIT)) +
            frame(FIN | TEXT, text_payload(126)) + frame(FIN | TEXT, "") + frame(FIN | PING, binary_payload(125)) +
            frame(BINARY, binary_payload(40000)) + frame(FIN | CONTINUATION, binary_payload(25536)) +
            frame(FIN | CLOSE, close_body(1000, "bye")) + frame(FIN | TEXT, "after the close"),
        frame(FIN | TEXT, "fine") + frame(TEXT, "bad \xC3") + frame(FIN | CONTINUATION, "(") +
            frame(FIN | TEXT, "more"),
        frame(FIN | BINARY, binary_payload(70)) + header(FIN | TEXT, LIMIT + 1) + "unread",
    };
    for (const std::string& stream : streams) {
        const Outcome whole = read(stream);
        // A stream that gave nothing would make equal Outcomes prove nothing.
        ASSERT_TRUE(!whole.events.empty() || whole.fault);
        EXPECT_EQ(read(stream, byte_by_byte(stream.size())), whole);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(seed);
            EXPECT_EQ(read(stream, random_cuts(stream.size(), seed)), whole);
        }
    }
}

TEST(FrameReader, TheWholeCutStreamGivesWhatItSays) {
    const std::string tail = frame(FIN | TEXT, "after the close");
    const std::string stream = frame(TEXT, "fragm\xE2\x82") + frame(FIN | PING, "p1") +
                               frame(FIN | CONTINUATION, "\xAC") + frame(FIN | BINARY, binary_payload(LIMIT)) +
                               frame(FIN | CLOSE, close_body(1000, "bye")) + tail;
    // The ping ahead of the text's last fragment is given first, and the frame after the close is
    // not taken, so used stops at stream.size() - tail.size().
    const Outcome expected{{ping("p1"), text("fragm\xE2\x82\xAC"), binary(binary_payload(LIMIT)), closed(1000, "bye")},
                           std::nullopt,
                           stream.size() - tail.size()};
    EXPECT_EQ(read(stream, random_cuts(stream.size(), 7)), expected);
}

TEST(FrameReader, AcceptsMessagesOfExactlyTheLimit) {
    const std::string whole = binary_payload(LIMIT);
    // 65000 + 536 bytes make exactly LIMIT; the ping between fragments does not count toward the
    // message.
    const std::string in_fragments =
        frame(BINARY, whole.substr(0, 65000)) + frame(FIN | PING, "") + frame(FIN | CONTINUATION, whole.substr(65000));
    EXPECT_EQ(read(in_fragments).events, (std::vector<Seen>{ping(""), binary(whole)}));
}

// Refused from the header alone: none of the payload is given.
TEST(FrameReader, RefusesWhatIsOverTheLimitAsSoonAsTheHeaderIsComplete) {
    // 65000 bytes, so a next fragment of 537 takes the message to 65537, one over LIMIT.
    const std::string first_fragment = frame(TEXT, text_payload(65000));
    struct Case {
        const char* name;
        std::string before;
        std::string header;
    };
    const Case cases[] = {
        {"one frame of the limit and one", "", header(FIN | BINARY, LIMIT + 1)},
        {"a text frame of the limit and one", "", header(FIN | TEXT, LIMIT + 1)},
        {"a length with its top bit set", "", header(FIN | BINARY, std::uint64_t{1} << 63)},
        {"the largest length", "", header(FIN | TEXT, ~std::uint64_t{0})},
        {"an unfinished first fragment over the limit", "", header(TEXT, LIMIT + 1)},
        {"a second fragment that takes the message over", first_fragment, header(FIN | CONTINUATION, 537)},
        {"a fragment after an empty one that takes the message over", first_fragment + frame(CONTINUATION, ""),
         header(CONTINUATION, 537)},
        {"a continuation with no message started", "", header(FIN | CONTINUATION, LIMIT + 1)},
        // The size is judged before the rules of the frame's opcode, bits and mask.
        {"a ping as a peer sent it", "", std::string("\x89\xFF\x00\x00\x00\x00\x00\x01\x00\x01\x12\x34\x56\x78", 14)},
        {"a close", "", header(FIN | CLOSE, LIMIT + 1)},
        {"a pong", "", header(FIN | PONG, LIMIT + 1)},
        {"a ping with FIN clear", "", header(PING, LIMIT + 1)},
        {"a close between fragments", first_fragment, header(FIN | CLOSE, LIMIT + 1)},
        {"a reserved opcode", "", header(FIN | 0x3, LIMIT + 1)},
        {"a reserved control opcode", "", header(FIN | 0xB, LIMIT + 1)},
        {"a ping with a reserved bit", "", header(FIN | 0x40 | PING, LIMIT + 1)},
        {"an unmasked ping", "", header(FIN | PING, LIMIT + 1, LengthForm::shortest, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool cut_at_each_byte : {false, true}) {
            const std::string stream = c.before + c.header;
            const Outcome outcome =
                read(stream, cut_at_each_byte ? byte_by_byte(stream.size()) : std::vector<std::size_t>{});
            // Fed at once or byte by byte, the header is taken whole and refused, and no event
            // comes, since `before` holds at most an unfinished fragment.
            EXPECT_EQ(outcome.fault, IncomingFault::oversized);
            EXPECT_EQ(outcome.used, stream.size());
            EXPECT_TRUE(outcome.events.empty());
        }
    }
}

// A frame that breaks the framing rules, after a valid frame; the reader stops where it judged the fault.
TEST(FrameReader, RefusesFramesThatBreakTheFramingRules) {
    struct Case {
        std::string name;
        std::string before;
        std::string faulty;
        // How much of `faulty` is taken: a header is judged as soon as it is complete.
        std::size_t taken;
    };
    // Most faults are judged on the header: 2 bytes unmasked, 6 with a mask key, 8 or 14 with an
    // extended length. A control frame over 125 bytes is a protocol fault here, while anything
    // over LIMIT is oversized instead. A 1-byte close is judged after its payload byte (7), a
    // refused close code after its whole frame (6 + 2 + 3 = 11).
    std::vector<Case> cases = {
        {"unmasked text", "", frame(FIN | TEXT, "hi", LengthForm::shortest, false), 2},
        {"unmasked empty binary", "", frame(FIN | BINARY, "", LengthForm::shortest, false), 2},
        {"unmasked ping", "", frame(FIN | PING, "x", LengthForm::shortest, false), 2},
        {"ping with FIN clear", "", frame(PING, "x"), 6},
        {"pong with FIN clear", "", frame(PONG, ""), 6},
        {"close with FIN clear", "", frame(CLOSE, close_body(1000)), 6},
        {"ping of 126 bytes", "", frame(FIN | PING, std::string(126, 'p')), 8},
        {"close of 126 bytes", "", frame(FIN | CLOSE, close_body(1000, std::string(124, 'r'))), 8},
        {"ping of exactly the message limit", "", frame(FIN | PING, binary_payload(LIMIT)), 14},
        {"reserved opcode of exactly the message limit", "", frame(FIN | 0x3, binary_payload(LIMIT)), 14},
        {"continuation with no message started", "", frame(FIN | CONTINUATION, "x"), 6},
        {"continuation after a finished message", frame(FIN | TEXT, "done"), frame(FIN | CONTINUATION, "x"), 6},
        {"text while a text is open", frame(TEXT, "a"), frame(FIN | TEXT, "b"), 6},
        {"binary while a text is open", frame(TEXT, "a"), frame(FIN | BINARY, "b"), 6},
        {"text while a binary is open", frame(BINARY, "a"), frame(TEXT, "b"), 6},
        {"16-bit length of 125", "", frame(FIN | TEXT, text_payload(125), LengthForm::bits16), 8},
        {"16-bit length of 0", "", frame(FIN | BINARY, "", LengthForm::bits16), 8},
        {"64-bit length of 65535", "", frame(FIN | BINARY, binary_payload(65535), LengthForm::bits64), 14},
        {"64-bit length of 126", "", frame(FIN | TEXT, text_payload(126), LengthForm::bits64), 14},
        {"64-bit length of 0", "", frame(FIN | PING, "", LengthForm::bits64), 14},
        {"close with a 1-byte payload", "", frame(FIN | CLOSE, "\x03"), 7},
    };
    // Each of the three reserved bits, on a data frame and on a control frame.
    for (const std::uint8_t reserved : {0x40, 0x20, 0x10}) {
        cases.push_back({"reserved bit " + std::to_string(reserved), "", frame(FIN | reserved | TEXT, "r"), 6});
        cases.push_back(
            {"reserved bit " + std::to_string(reserved) + " on a ping", "", frame(FIN | reserved | PING, ""), 6});
    }
    // Opcodes that are none of continuation, text, binary, close, ping or pong, each after a valid
    // text that must still be given.
    for (const std::uint8_t opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        cases.push_back({"opcode " + std::to_string(opcode), frame(FIN | TEXT, "ok"), frame(FIN | opcode, "x"), 6});
    }
    // Close codes a peer may not send; the whole 11-byte frame is taken before the fault.
    for (const std::uint16_t code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000, 65535}) {
        cases.push_back({"close code " + std::to_string(code), "", frame(FIN | CLOSE, close_body(code, "why")), 11});
    }
    const std::string after = frame(FIN | TEXT, "never read");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events expected before the fault come from reading `before` alone with a separate
        // reader.
        const Outcome before = read(c.before);
        FrameReader reader(LIMIT, HEADROOM);
        const Outcome outcome = read(reader, c.before + c.faulty + after);
        EXPECT_EQ(outcome.events, before.events);
        EXPECT_EQ(outcome.fault, IncomingFault::protocol);
        EXPECT_EQ(outcome.used, c.before.size() + c.taken);
        // After a fault the reader takes nothing more, not even a valid frame.
        const IncomingStep later = reader.next(after);
        EXPECT_EQ(later.used, 0u);
        EXPECT_FALSE(later.event || later.fault);
    }
}

TEST(FrameReader, GivesCloseFramesWithTheCodesAPeerMaySend) {
    // 3000 to 4999 at both ends of that range, plus 1000 to 1014 except 1004, 1005 and 1006.
    std::vector<std::uint16_t> codes = {3000, 3999, 4000, 4999};
    for (std::uint16_t code = 1000; code <= 1014; ++code) {
        if (code < 1004 || code > 1006) {
            codes.push_back(code);
        }
    }
    for (const std::uint16_t code : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(read(frame(FIN | CLOSE, close_body(code, "r\xC3\xA9" "ason"))).events,
                  std::vector<Seen>{closed(code, "r\xC3\xA9" "ason")});
    }
    // A close with only a code has an empty reason; an empty close payload has no code at all.
    EXPECT_EQ(read(frame(FIN | CLOSE, close_body(1000))).events, std::vector<Seen>{closed(1000)});
    EXPECT_EQ(read(frame(FIN | CLOSE, "")).events, std::vector<Seen>{closed(std::nullopt)});
}

TEST(FrameReader, RefusesTextAndCloseReasonsThatAreNotUtf8ButNotBinary) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case is tried as one text frame, split after its first byte with a ping between, as a
    // close reason, and as binary.
    const Case cases[] = {
        {"a byte that never starts a character", "ok \xFF"},
        {"a lone continuation byte", "\x80"},
        {"an overlong slash", "\xC0\xAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF"},
        {"a surrogate", "a\xED\xA0\x80z"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"a character cut off at the end", "end \xE2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text_frame = frame(FIN | TEXT, c.bytes);
        // Unlike framing faults, invalid text is judged after its whole frame is taken; the text
        // is not given and the frame after it is not read.
        EXPECT_EQ(read(text_frame + frame(FIN | TEXT, "unread")),
                  (Outcome{{}, IncomingFault::invalid_utf8, text_frame.size()}));

        const std::string split = c.bytes.substr(0, 1);
        const std::string fragments =
            frame(TEXT, split) + frame(FIN | PING, "") + frame(FIN | CONTINUATION, c.bytes.substr(1));
        // Even when the first fragment alone is invalid, as with the lone continuation byte, the
        // ping is given and the fault comes only once the last fragment is taken.
        EXPECT_EQ(read(fragments + frame(FIN | TEXT, "unread")),
                  (Outcome{{ping("")}, IncomingFault::invalid_utf8, fragments.size()}));

        const std::string close_frame = frame(FIN | CLOSE, close_body(1000, c.bytes));
        EXPECT_EQ(read(close_frame), (Outcome{{}, IncomingFault::invalid_utf8, close_frame.size()}));

        const std::string binary_frame = frame(FIN | BINARY, c.bytes);
        // Binary payloads are not checked as UTF-8, so the same bytes pass.
        EXPECT_EQ(read(binary_frame), (Outcome{{binary(c.bytes)}, std::nullopt, binary_frame.size()}));
    }
}

TEST(FrameReader, TakesNothingAfterACloseFrame) {
    FrameReader reader(LIMIT, HEADROOM);
    const std::string close_frame = frame(FIN | CLOSE, close_body(1000));
    // One call gives the close and stops at its end, leaving the following frame untaken.
    const IncomingStep step = reader.next(close_frame + frame(FIN | TEXT, "late"));
    EXPECT_EQ(step.used, close_frame.size());
    ASSERT_TRUE(step.event);
    EXPECT_EQ(step.event->kind, Kind::close);
    // Once a close is given, later input is neither taken nor judged, another close included.
    for (const std::string& late : {frame(FIN | TEXT, "late"), frame(FIN | CLOSE, "")}) {
        const IncomingStep after = reader.next(late);
        EXPECT_EQ(after.used, 0u);
        EXPECT_FALSE(after.event || after.fault);
    }
}

}  // namespace
}  // namespace tvl::lan
