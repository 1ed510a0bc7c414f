#pragma once

#include "shell/bodies/body_window.hpp"
#include "shell/bodies/read_pacer.hpp"

#include <memory>

typedef struct _GInputStream GInputStream;

namespace tvl::shell::gtk {

// WebKit sends every piece of a body to the page's process as it gets it: a piece of at most 4,096
// bytes inside the message, a larger one through a shared-memory region of its own, which costs the
// page's process several times what the bytes do. A body that a script reads piece by piece goes
// fastest in the largest inline pieces. A body the engine keeps itself (a worker's fetch, an image) it
// keeps as a list of its pieces that it copies whole on every piece it adds; from MANY_PIECES_BYTES on
// that copying outweighs the shared memory, so such a body goes in the largest pieces WebKit reads,
// half as many: a 300 MiB body in a worker took 17 s instead of 47 s, while 32 MiB took 1.3 s instead
// of 0.7 s.
inline constexpr std::size_t STREAM_PIECE_SIZE = 4000;
inline constexpr std::size_t BUFFERED_PIECE_SIZE = 8192;
inline constexpr std::uint64_t MANY_PIECES_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t LARGEST_INLINE_PIECE = 4096;

// What a piece weighs in the pacer's window, which is counted in the bytes of inline pieces: a piece
// through shared memory holds the page's process about four times as long. Counted as their bytes,
// 8 KiB pieces held commands 32-34 ms (99th percentile) during a worker's load; weighed so, 23-25 ms.
std::size_t paced_weight(std::size_t piece_bytes);

// From this size on, the page's scripts read a body through its stream.
inline constexpr std::uint64_t LARGE_BODY_BYTES = 4 * 1024 * 1024;
// The request header by which the page's scripts tell how the page takes a body: as a stream, or
// blocked until the whole body is in (a synchronous request, whose body the engine gathers before the
// page gets any of it).
inline constexpr const char* BODY_READER_HEADER = "Tvl-Body-Reader";
inline constexpr const char* BODY_READER_STREAM = "stream";
inline constexpr const char* BODY_READER_BLOCKED = "blocked";

enum class BodyReader { engine, stream, blocked };

// How a body is handed over: in pieces of this size, and paced by its page unless the page waits for
// all of it.
struct BodyDelivery {
    std::size_t piece_size;
    bool paced;
};
BodyDelivery body_delivery(std::uint64_t body_size, BodyReader reader);

// The stream WebKit reads a scheme response's body from, in pieces of at most `piece_size` (a new
// reference, main thread only). With a pacer, the body is handed over only as fast as the page's process
// takes it.
GInputStream* new_body_input_stream(std::shared_ptr<BodyWindow> window, std::shared_ptr<ReadPacer> pacer,
                                    std::size_t piece_size);

}  // namespace tvl::shell::gtk
