/*
 * Checks three hosting helpers: hex_encode appends two lower-case hex digits per byte to existing
 * text, new_token yields 32-character lower-case hex tokens that differ across 20 calls, and
 * hosting_result_json writes its keys in the order port, token, addresses.
 */
#include "lan/commands/hosting_commands.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tvl::lan {
namespace {

TEST(HostingCommands, HexEncodeAppendsTwoLowerCaseDigitsPerByte) {
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{'a', 'b', 'c'}, "616263"},
        {{0x00, 0xFF}, "00ff"},
        {{0x0A, 0xB0}, "0ab0"},
        {{}, ""},
    };
    for (const auto& [bytes, hex] : cases) {
        // Starting from "x" proves hex_encode appends instead of replacing the text; the empty
        // byte list must leave "x" alone.
        std::string text = "x";
        hex_encode(bytes, text);
        EXPECT_EQ(text, "x" + hex);
    }
}

TEST(HostingCommands, TokensAre32LowerCaseHexCharactersAndNew) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::optional<std::string> token = new_token();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    // Twenty tokens must give twenty distinct set entries.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(HostingCommands, ResultKeysComeInTheOrderPortTokenAddresses) {
    // The whole dump is compared as text, and the expected key order is not alphabetical, so the
    // JSON must keep insertion order.
    EXPECT_EQ(hosting_result_json({41731, "ab", {"192.168.1.20", "10.0.0.1"}}).dump(),
              R"({"port":41731,"token":"ab","addresses":["192.168.1.20","10.0.0.1"]})");
    EXPECT_EQ(hosting_result_json({41730, "cd", {}}).dump(), R"({"port":41730,"token":"cd","addresses":[]})");
}

}  // namespace
}  // namespace tvl::lan
