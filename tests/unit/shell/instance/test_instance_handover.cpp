/*
 * Checks the handover a second launch sends. handover_text joins the working folder and the
 * arguments with bars, and parse_handover_text splits the text back into the same Handover.
 * encode_handover_message frames the text behind an 8-byte header of kind and length.
 * decode_handover_message waits on any short prefix, stops at the frame's end, and sets bad on an
 * oversized length without waiting for the text.
 */
#include "shell/instance/instance_handover.hpp"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(InstanceHandover, TextJoinsTheFolderAndTheArgumentsWithBars) {
    struct Case {
        Handover handover;
        const char* text;
    };
    // An empty folder and an empty last argument still get their bars, so parsing yields the same
    // fields back; non-ASCII bytes pass through unchanged.
    const Case cases[] = {
        {{"/home/ann", {"/opt/tarvello/Tarvello"}}, "/home/ann|/opt/tarvello/Tarvello"},
        {{"/home/ann", {"/opt/Tarvello", "--after", "42"}}, "/home/ann|/opt/Tarvello|--after|42"},
        {{"", {"Tarvello"}}, "|Tarvello"},
        {{"/tmp/ünï", {"Tarvello", ""}}, "/tmp/ünï|Tarvello|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handover_text(c.handover), c.text);
        EXPECT_EQ(parse_handover_text(c.text), c.handover) << c.text;
    }
}

TEST(InstanceHandover, MessageCarriesItsKindAndExactlyTheTextBytes) {
    // The bar inside an argument is carried as plain bytes; this test checks only the framing, not
    // parsing.
    const Handover handover{"/work", {"Tarvello", "x|y"}};
    const std::string message = encode_handover_message(handover);
    ASSERT_EQ(message.size(), 8 + handover_text(handover).size());
    EXPECT_EQ(message.substr(0, 4), std::string("\x06\x06\x00\x00", 4));  // 1542, little-endian

    bool bad = false;
    // Every prefix shorter than the whole message, the header included, must decode to nothing
    // without setting bad, since the rest may still arrive.
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
        EXPECT_FALSE(decode_handover_message(std::string_view(message).substr(0, cut), bad).has_value()) << cut;
        EXPECT_FALSE(bad);
    }
    // Bytes after the frame are left alone, and size reports where this message ended.
    const auto decoded = decode_handover_message(message + "trailing", bad);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->kind, HANDOVER_MESSAGE_KIND);
    EXPECT_EQ(decoded->text, handover_text(handover));
    EXPECT_EQ(decoded->size, message.size());
}

TEST(InstanceHandover, OversizedLengthIsRefusedAtOnce) {
    const std::string header("\x06\x06\x00\x00\x01\x00\x10\x00", 8);  // a text of 1 MiB + 1 byte
    bool bad = false;
    EXPECT_FALSE(decode_handover_message(header, bad).has_value());
    EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace tvl::shell
