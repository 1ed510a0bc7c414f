/*
 * Checks that parse_unsigned_decimal accepts only a whole string of decimal digits with one
 * optional leading plus, fitting in 64 bits. Any other text gives no value.
 */
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::text {
namespace {

TEST(Decimal, TakesDigitsWithAnOptionalPlusUpToTheLargestValue) {
    // Leading zeros are accepted, as "007" gives 7. Signs other than a single plus, spaces, hex
    // prefixes and decimal points are refused. Overflow past UINT64_MAX yields no value instead of
    // wrapping.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"0", 0u},
        {"+7", 7u},
        {"007", 7u},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one over the largest value
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_unsigned_decimal(text), value) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace tvl::text
