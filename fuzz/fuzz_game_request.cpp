// The request path rules and the Range rules of the game file server: a request URI, a line feed, then
// the Range header's value.
#include "app/files/byte_range.hpp"
#include "app/files/game_path.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view uri = input.substr(0, line_end);
    tvl::app::game_path_components(uri);
    if (line_end != std::string_view::npos) {
        const std::string_view range = input.substr(line_end + 1);
        for (const std::uint64_t length : {0ull, 1ull, 500ull, 0xFFFF'FFFF'FFFFull}) {
            const tvl::app::RangeDecision decision = tvl::app::decide_range(range, length);
            if (const auto* span = std::get_if<tvl::app::ByteSpan>(&decision)) {
                if (span->start > span->end || span->end >= length) {
                    __builtin_trap();  // a span the file cannot serve
                }
            }
        }
    }
    return 0;
}
