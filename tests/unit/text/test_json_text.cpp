/*
 * Checks parse_json_text. It accepts exactly one JSON value with surrounding white space and
 * returns a discarded value for anything else. It also passes each parse event to an optional
 * callback.
 */
#include "text/json_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tvl::text {
namespace {

using namespace std::string_view_literals;

TEST(JsonText, TakesOneValueWithWhiteSpaceAroundIt) {
    EXPECT_EQ(parse_json_text(R"({"a":[1,"x"]})"), nlohmann::json({{"a", {1, "x"}}}));
    EXPECT_EQ(parse_json_text(" \t\r\n42\n"), nlohmann::json(42));
    EXPECT_EQ(parse_json_text("\"\""), nlohmann::json(""));
}

TEST(JsonText, DiscardsAnythingElseAndEveryTextWithANul) {
    // A NUL byte makes the text refused wherever it appears, even after a complete value or inside
    // a string. Trailing content, a trailing comma and a string holding an invalid UTF-8 byte are
    // refused too.
    const std::string_view refused[] = {
        "",
        "{",
        "1 2",
        "{} x",
        "[1,]",
        "\"\xFF\"",
        "\0"sv,
        "{}\0"sv,
        "{}\0 garbage"sv,
        "\"a\0b\""sv,
        " \0{}"sv,
    };
    for (const std::string_view text : refused) {
        EXPECT_TRUE(parse_json_text(text).is_discarded()) << testing::PrintToString(std::string(text));
    }
}

TEST(JsonText, HandsEveryEventToTheCallback) {
    int objects = 0;
    const nlohmann::json value = parse_json_text(R"({"a":{"b":{}}})", [&](int, nlohmann::json::parse_event_t event,
                                                                          nlohmann::json&) {
        // The text holds three nested objects, so object_start fires three times. Returning true
        // keeps every value, so the result is not discarded.
        objects += event == nlohmann::json::parse_event_t::object_start;
        return true;
    });
    EXPECT_FALSE(value.is_discarded());
    EXPECT_EQ(objects, 3);
}

}  // namespace
}  // namespace tvl::text
