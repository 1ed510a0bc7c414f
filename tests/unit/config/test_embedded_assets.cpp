/*
 * Checks the asset table that EmbeddedAssets::build produces. Its single entry, /index.html, must
 * decode to the ui/index.html source file. That page must be plain ASCII with CRLF line ends and
 * no scripts or external resources, and it is found only by that exact path. A table built from
 * bytes that cannot be decoded yields no value for them.
 */
#include "config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tvl::config {
namespace {

// When the page is missing, this records a failure and returns an empty string. Callers then go on
// to report mismatches instead of dereferencing an empty optional.
std::string fallback_page() {
    const auto bytes = EmbeddedAssets::build().get("/index.html");
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(EmbeddedAssets, FallbackPageDecodesToTheSourceFile) {
    // TVL_SOURCE_DIR is a string literal, joined at compile time with the relative path.
    std::ifstream source(TVL_SOURCE_DIR "/ui/index.html", std::ios::binary);
    ASSERT_TRUE(source) << "ui/index.html not found";
    const std::string expected{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    EXPECT_EQ(fallback_page(), expected);
}

TEST(EmbeddedAssets, FallbackPageIsAsciiWithCrLfLineEnds) {
    const std::string page = fallback_page();
    // At least two bytes are needed so that substr below can take the final CRLF.
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
    for (std::size_t i = 0; i < page.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(page[i]), 0x80) << "non-ASCII byte at " << i;
        // Every LF must follow a CR, and every CR must precede an LF. Together the two checks
        // allow only CRLF pairs.
        if (page[i] == '\n') {
            ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (page[i] == '\r') {
            ASSERT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
    EXPECT_TRUE(page.starts_with("<!doctype html>\r\n<html lang=\"en\">\r\n"));
    const char* const lines[] = {
        "<meta charset=\"utf-8\">\r\n",
        "<title>Tarvello</title>\r\n",
        "\r\n  html, body { margin: 0; height: 100%; background: #0050e0; color: #fff; font: 20px 'Trebuchet MS', "
        "sans-serif; }\r\n",
        "\r\n  body { display: flex; align-items: center; justify-content: center; text-align: center; }\r\n",
        "<p>The game's files are missing.<br>Please reinstall Tarvello.</p>",
    };
    for (const char* line : lines) {
        EXPECT_NE(page.find(line), std::string::npos) << line;
    }
    // The page must pull in nothing beyond its own inline text and style.
    for (const char* absent : {"<script", "<link", "<img", "<form"}) {
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    }
}

// Lookups match the path byte for byte. There is no slash normalisation, case folding, trailing
// slash trimming or query stripping.
TEST(EmbeddedAssets, OnlyTheExactPathIsFound) {
    const EmbeddedAssets assets = EmbeddedAssets::build();
    ASSERT_EQ(assets.entries().size(), 1u);
    for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/index.html?x",
                             "//index.html"}) {
        EXPECT_FALSE(assets.get(path).has_value()) << path;
    }
}

// get yields no value both for undecodable data and for a one-byte prefix of it.
TEST(EmbeddedAssets, CorruptDataGivesNothing) {
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
    static const EmbeddedAsset entries[] = {{"/broken", garbage}, {"/truncated", std::span(garbage, 1)}};
    const EmbeddedAssets assets(entries);
    EXPECT_FALSE(assets.get("/broken").has_value());
    EXPECT_FALSE(assets.get("/truncated").has_value());
}

}  // namespace
}  // namespace tvl::config
