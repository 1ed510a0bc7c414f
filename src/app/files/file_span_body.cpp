/*
 * Feeds a file span to the shell one piece at a time. Each call reads from the current offset, at
 * most what is left of the span, then moves the offset past the bytes read.
 */
#include "app/files/file_span_body.hpp"

#include "platform/os_error.hpp"

#include <algorithm>
#include <string>

namespace tvl::app {

shell::Result<std::size_t> FileSpanBody::read_next(std::span<std::uint8_t> out) {
    // The read is capped at what remains of the span. Once the span is used up, the request is for
    // zero bytes.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end_ - next_));
    const platform::ReadOnlyFile::FillResult filled = file_.fill_at(next_, out.first(wanted));
    if (filled.error != 0) {
        // The offset in the message includes the bytes this call managed to read before the error.
        return shell::failure("reading the file at byte " + std::to_string(next_ + filled.count) +
                              " failed: " + platform::os_error_text(filled.error));
    }
    next_ += filled.count;
    return filled.count;
}

}  // namespace tvl::app
