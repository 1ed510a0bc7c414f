// A client's byte stream, read as it comes off a socket in pieces. The first byte says how many of the
// next bytes give piece sizes (used in turn, each 1 to 256; none: one piece); the rest is the stream.
// The same stream read in one piece must give the same events.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lan/websocket/frame_reader.hpp"
#include "text/utf8_text.hpp"

namespace {

using namespace tvl::lan;

// Passed to the reader with HEADROOM; the event checks expect data payloads of at most this many
// bytes after the headroom.
constexpr std::size_t LIMIT = 65536;
constexpr std::size_t HEADROOM = 5;

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// The checks expect every text or binary payload to start with HEADROOM zero bytes, with valid
// UTF-8 after them for text.
void check_event(const IncomingEvent& event) {
    const std::string_view bytes = event.bytes;
    switch (event.kind) {
    case IncomingEvent::Kind::text:
    case IncomingEvent::Kind::binary:
        check(bytes.size() >= HEADROOM && bytes.size() <= LIMIT + HEADROOM);
        check(std::all_of(bytes.begin(), bytes.begin() + HEADROOM, [](char byte) { return byte == '\0'; }));
        check(event.kind == IncomingEvent::Kind::binary || tvl::text::is_valid_utf8(bytes.substr(HEADROOM)));
        check(!event.close_code);
        break;
    case IncomingEvent::Kind::ping:
    case IncomingEvent::Kind::pong:
        // 125 bytes is the WebSocket limit on a control frame's payload.
        check(bytes.size() <= 125 && !event.close_code);
        break;
    case IncomingEvent::Kind::close:
        // 123 is that limit less the two-byte close code; a close event with text must carry a
        // code.
        check(bytes.size() <= 123 && tvl::text::is_valid_utf8(bytes));
        check(event.close_code || bytes.empty());
        break;
    }
}

struct Outcome {
    std::vector<IncomingEvent> events;
    std::optional<IncomingFault> fault;
    std::size_t used = 0;
};

// Feeds the stream in the given piece sizes, cycling through them, and asks the reader for steps
// until it reports nothing for the current piece.
Outcome read(std::string_view stream, const std::vector<std::size_t>& pieces) {
    FrameReader reader(LIMIT, HEADROOM);
    Outcome outcome;
    bool ended = false;
    std::size_t turn = 0;
    while (!stream.empty()) {
        const std::size_t size =
            pieces.empty() ? stream.size() : std::min(pieces[turn++ % pieces.size()], stream.size());
        std::string_view piece = stream.substr(0, size);
        stream.remove_prefix(size);
        for (;;) {
            const IncomingStep step = reader.next(piece);
            check(step.used <= piece.size());
            check(!(step.event && step.fault));
            // Once a close or a fault has ended the stream, every later call must take no bytes
            // and report nothing; the remaining pieces are still fed to check this.
            if (ended) {
                check(step.used == 0 && !step.event && !step.fault);
                break;
            }
            // Bytes taken after the end are zero by the check above, so both readings can compare
            // this total.
            outcome.used += step.used;
            piece.remove_prefix(step.used);
            if (step.event) {
                check_event(*step.event);
                ended = step.event->kind == IncomingEvent::Kind::close;
                outcome.events.push_back(*step.event);
            } else if (step.fault) {
                ended = true;
                outcome.fault = step.fault;
            } else {
                // With nothing to report, it took every byte it was given.
                check(piece.empty());
                break;
            }
        }
    }
    return outcome;
}

bool same(const IncomingEvent& a, const IncomingEvent& b) {
    return a.kind == b.kind && a.bytes == b.bytes && a.close_code == b.close_code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The clamp keeps the size bytes inside the input: data {3, 9, 0, 255, ...} gives pieces of
    // 10, 1 and 256 bytes, and a two-byte input allows at most one size.
    const std::size_t piece_sizes = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> pieces;
    for (std::size_t i = 1; i <= piece_sizes; ++i) {
        pieces.push_back(std::size_t{data[i]} + 1);
    }
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + piece_sizes, size - 1 - piece_sizes);
    const Outcome cut = read(stream, pieces);
    const Outcome whole = read(stream, {});
    // Cutting the stream into pieces must not change the fault, the bytes taken or the events.
    check(cut.fault == whole.fault && cut.used == whole.used && cut.events.size() == whole.events.size());
    check(std::equal(cut.events.begin(), cut.events.end(), whole.events.begin(), same));
    return 0;
}
