#include "text/percent_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {
namespace {

TEST(PercentDecoding, HexDigitsInEitherCaseAndNothingElse) {
    const std::pair<char, std::optional<unsigned>> cases[] = {
        {'0', 0u}, {'9', 9u}, {'a', 10u}, {'f', 15u}, {'A', 10u}, {'F', 15u},
        {'g', std::nullopt}, {'G', std::nullopt}, {'/', std::nullopt}, {':', std::nullopt},
        {'@', std::nullopt}, {'`', std::nullopt}, {' ', std::nullopt}, {'\0', std::nullopt},
    };
    for (const auto& [digit, value] : cases) {
        EXPECT_EQ(hex_digit_value(digit), value) << "'" << digit << "'";
    }
}

// A text, what it decodes to in a path (a plus sign is itself) and in a form-encoded query (a space).
struct DecodeCase {
    std::string_view text;
    std::string path;
    std::string query;
};

TEST(PercentDecoding, DecodesEscapesOnceAndLeavesStrayPercentSigns) {
    const DecodeCase cases[] = {
        {"", "", ""},
        {"a%20b", "a b", "a b"},
        {"%2e%2E", "..", ".."},
        {"%41%4a%4A", "AJJ", "AJJ"},
        {"%2541", "%41", "%41"},  // decoded once only
        {"%FF%00", std::string("\xFF\0", 2), std::string("\xFF\0", 2)},
        {"%", "%", "%"},
        {"100%", "100%", "100%"},
        {"%4", "%4", "%4"},
        {"abc%4", "abc%4", "abc%4"},
        {"%zz", "%zz", "%zz"},
        {"%4z%z4", "%4z%z4", "%4z%z4"},
        {"a+b", "a+b", "a b"},
        {"%2B+", "++", "+ "},  // an escaped plus stays a plus
        {"%+41", "%+41", "% 41"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.path) << c.text;
        EXPECT_EQ(percent_decode(c.text, PlusSign::space), c.query) << c.text;
    }
}

}  // namespace
}  // namespace tvl::text
