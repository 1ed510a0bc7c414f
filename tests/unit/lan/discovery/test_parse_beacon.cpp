/*
 * Checks parse_beacon, which accepts a datagram only if it is a single JSON object of at most 1200
 * bytes and nesting depth 127, with optional surrounding whitespace, tvl exactly "lan", v
 * numerically equal to 1 and an integral numeric port. The result's info is the object with
 * "address" set to the sender, overwriting any address the beacon sent, and its key joins the
 * sender and the port's JSON text. Port values are not range-checked, so -1, 0 and 70000 pass.
 * Trailing data, a byte-order mark, invalid UTF-8, a string or fractional port and numbers beyond
 * double range are refused.
 */
#include "lan/discovery/parse_beacon.hpp"

#include <gtest/gtest.h>

namespace tvl::lan {
namespace {

using nlohmann::json;

const boost::asio::ip::address SENDER = boost::asio::ip::make_address("192.168.1.20");

// A beacon object of exactly `size` bytes, padded with a string member.
std::string beacon_of_size(std::size_t size) {
    const std::string frame = R"({"pad":"","port":41730,"tvl":"lan","v":1})";
    std::string text = frame;
    // Offset 8 is just inside the empty "pad" string, so the x's fill that string; size must be at
    // least the frame's length, or the subtraction wraps.
    text.insert(8, std::string(size - frame.size(), 'x'));
    return text;
}

// The base beacon with `depth` levels of nesting in all (the outer object is the first).
std::string beacon_nested(std::size_t depth) {
    // The outer object is the first level, so depth 127 adds 126 nested empty arrays as the value
    // of "n"; depth must be at least 1.
    return R"({"port":41730,"tvl":"lan","v":1,"n":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
}

TEST(ParseBeacon, AcceptsBeaconsUnderTheSendersAddressAndPortText) {
    struct Case {
        std::string datagram;
        const char* key;
    };
    const Case cases[] = {
        {R"({"port":41730,"tvl":"lan","v":1,"name":"Hall"})", "192.168.1.20:41730"},
        {"{\"port\":41730,\"tvl\":\"lan\",\"v\":1}\n", "192.168.1.20:41730"},
        {" \t\r\n{\"v\":1.0,\"tvl\":\"lan\",\"port\":41730} \r\n\t", "192.168.1.20:41730"},
        {R"({"port":41730.0,"tvl":"lan","v":1})", "192.168.1.20:41730.0"},
        {R"({"port":4.173e4,"tvl":"lan","v":1e0})", "192.168.1.20:41730.0"},
        {R"({"port":-1,"tvl":"lan","v":1})", "192.168.1.20:-1"},
        {R"({"port":0,"tvl":"lan","v":1})", "192.168.1.20:0"},
        {R"({"port":70000,"tvl":"lan","v":1})", "192.168.1.20:70000"},
        {R"({"port":123456789012345678901234567890,"tvl":"lan","v":1})", "192.168.1.20:1.2345678901234568e+29"},
        {R"({"port":1,"port":41731,"tvl":"lan","v":1})", "192.168.1.20:41731"},
        {R"({"port":41730,"tvl":"lan","v":1,"address":"10.0.0.99"})", "192.168.1.20:41730"},
        {beacon_of_size(1200), "192.168.1.20:41730"},
        {beacon_nested(127), "192.168.1.20:41730"},
    };
    for (const Case& c : cases) {
        const std::optional<ParsedBeacon> parsed = parse_beacon(c.datagram, SENDER);
        ASSERT_TRUE(parsed.has_value()) << c.datagram;
        EXPECT_EQ(parsed->key, c.key) << c.datagram;
        // Comparing against nlohmann's own parse shows every member is kept as sent, except
        // "address", which becomes the sender's.
        json expected = json::parse(c.datagram);
        expected["address"] = "192.168.1.20";
        EXPECT_EQ(parsed->info, expected) << c.datagram;
    }
}

TEST(ParseBeacon, RefusesEverythingElse) {
    const std::string refused[] = {
        beacon_of_size(1201),
        beacon_nested(128),
        R"([{"port":41730,"tvl":"lan","v":1}])",
        R"("port")",
        "null",
        "41730",
        "",
        R"({"port":41730,"tvl":"lan","v":1}x)",
        R"({"port":41730,"tvl":"lan","v":1}{})",
        std::string("{\"port\":41730,\"tvl\":\"lan\",\"v\":1}\0", 33),
        std::string("{\"port\":41730,\"tvl\":\"lan\",\"v\":1}\0{}", 35),
        "\xEF\xBB\xBF{\"port\":41730,\"tvl\":\"lan\",\"v\":1}",
        "{\"port\":41730,\"tvl\":\"lan\",\"v\":1,\"name\":\"\xFF\"}",
        R"({"port":41730,"tvl":"lan","v":1)",
        R"({"tvl":"lan","v":1})",
        R"({"port":41730.5,"tvl":"lan","v":1})",
        R"({"port":"41730","tvl":"lan","v":1})",
        R"({"port":1e400,"tvl":"lan","v":1})",
        R"({"port":41730,"v":1})",
        R"({"port":41730,"tvl":"LAN","v":1})",
        R"({"port":41730,"tvl":["lan"],"v":1})",
        R"({"port":41730,"tvl":"lan"})",
        R"({"port":41730,"tvl":"lan","v":2})",
        R"({"port":41730,"tvl":"lan","v":"1"})",
        R"({"port":41730,"tvl":"lan","v":true})",
        R"({"port":41730,"tvl":"lan","v":1.0000001})",
    };
    for (const std::string& datagram : refused) {
        EXPECT_FALSE(parse_beacon(datagram, SENDER).has_value()) << datagram;
    }
}

}  // namespace
}  // namespace tvl::lan
