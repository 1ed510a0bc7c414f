/*
 * Checks serve_embedded_asset against the built-in assets. Only the exact path /index.html gets a
 * 200 HTML page with the missing-files and reinstall text, whatever query or fragment follows it.
 * The root, another name, a shorter extension and a different case each get a plain-text 404
 * reading "not found".
 */
#include "config/embedded_assets.hpp"
#include "shell/gtk/bodies/uri_schemes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tvl::shell::gtk {
namespace {

// Copies the body bytes into a string so text can be searched.
std::string body_text(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

TEST(ShellScheme, ServesTheFallbackPageAndNothingElse) {
    const config::EmbeddedAssets assets = config::EmbeddedAssets::build();
    // The query and fragment in the second address, including the characters | { }, do not change
    // what is served.
    for (const char* address : {"tvl://localhost/index.html", "tvl://localhost/index.html?a=b|c#{x}"}) {
        SCOPED_TRACE(address);
        const HttpResponse page = serve_embedded_asset(assets, address);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.headers, (HttpHeaders{{"Content-Type", "text/html; charset=utf-8"}}));
        const std::string text = body_text(page);
        EXPECT_NE(text.find("The game's files are missing."), std::string::npos);
        EXPECT_NE(text.find("Please reinstall Tarvello."), std::string::npos);
    }
    for (const char* address : {"tvl://localhost/", "tvl://localhost/other.html", "tvl://localhost/index.htm",
                                "tvl://localhost/INDEX.HTML"}) {
        SCOPED_TRACE(address);
        const HttpResponse missing = serve_embedded_asset(assets, address);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.headers, (HttpHeaders{{"Content-Type", "text/plain; charset=utf-8"}}));
        EXPECT_EQ(body_text(missing), "not found");
    }
}

}  // namespace
}  // namespace tvl::shell::gtk
