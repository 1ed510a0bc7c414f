#include "text/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tvl::text {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Each text, whether it is well-formed, and what the lossy reading makes of it: every ill-formed
// sequence (its maximal subpart) becomes one U+FFFD.
struct Utf8Case {
    std::string_view bytes;
    bool valid;
    std::string lossy;
};

TEST(Utf8Text, ChecksAndRepairsEachIllFormedSequence) {
    const std::string r(REPLACEMENT);
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"\0inner\0nul"sv, true, std::string("\0inner\0nul"sv)},
        {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", true, "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
        {"\xFF", false, r},
        {"\x80x", false, r + "x"},                   // a lone continuation byte
        {"\xC3", false, r},                          // cut short at the end
        {"\xC3x", false, r + "x"},                   // cut short before another character
        {"\xE2\x82", false, r},                      // one maximal subpart, one replacement
        {"\xC0\x80", false, r + r},                  // overlong: each byte on its own
        {"\xED\xA0\x80", false, r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"a\xF0\x9F\x98" "b", false, "a" + r + "b"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    }
}

}  // namespace
}  // namespace tvl::text
