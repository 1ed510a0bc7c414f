#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tvl::app {

// What a request's Range header asks of a file of a known length.
struct WholeFile {           // no header, or one that is ignored: send the whole file (200)
    bool operator==(const WholeFile&) const = default;
};
struct UnsatisfiableRange {  // the header asks for a range that cannot be read or served (416)
    bool operator==(const UnsatisfiableRange&) const = default;
};
struct ByteSpan {            // send these bytes (206); both ends inclusive, end < length
    std::uint64_t start;
    std::uint64_t end;
    bool operator==(const ByteSpan&) const = default;
};
using RangeDecision = std::variant<WholeFile, UnsatisfiableRange, ByteSpan>;

// Judges the value of the first Range header (or its absence) for a file of `length` bytes. One
// range of the form "bytes=first-last", "bytes=first-" or "bytes=-suffix" is served; a value with a
// byte outside tab and 0x20..0x7E, without the exact prefix "bytes=", without a "-", or with both
// numbers empty is ignored; numbers that cannot be read (lists such as "0-1,5-6" among them) and
// ranges that select nothing are unsatisfiable, as is every range of an empty file.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t length);

}  // namespace tvl::app
