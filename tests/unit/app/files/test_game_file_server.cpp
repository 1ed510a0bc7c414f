#include "app/app_state.hpp"
#include "app/files/byte_range.hpp"
#include "app/files/game_file_server.hpp"
#include "app/files/game_path.hpp"
#include "app/files/mime_types.hpp"
#include "platform/process.hpp"
#include "shell/bodies/body_window.hpp"
#include "tests/support/drain_body.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;
using shell::HttpHeaders;
using shell::HttpRequest;
using shell::HttpResponse;

constexpr const char* NO_CONTENT_TYPE = nullptr;

// Copies the in-memory body into a string. A streamed body is not included; streamed_text reads
// that.
std::string body_text(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

// A GET request with the given headers and an empty body.
HttpRequest get(std::string uri, HttpHeaders headers = {}) { return HttpRequest{"GET", std::move(uri), std::move(headers), {}}; }

// A GET carrying a single Range header.
HttpRequest ranged(std::string uri, std::string range) { return get(std::move(uri), {{"Range", std::move(range)}}); }

// Deterministic bytes where byte i is (i*7+3) mod 251, so byte 0 is 3 and byte 1 is 10. The
// sequence repeats only every 251 bytes, so a range read from the wrong offset does not match,
// unless the offset is off by a multiple of 251.
std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    }
    return bytes;
}

// Creates missing parent folders and writes in binary mode, so the file holds exactly the given
// bytes.
void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A small game folder in a temporary folder, shared by the tests of this file.
class GameFolder : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder name includes the process id, so concurrent test processes never share a
        // tree. A tree left by an earlier run with the same id is removed first.
        root_ = fs::temp_directory_path() / ("tvl-game-files-" + std::to_string(platform::current_process_id()));
        fs::remove_all(root_);
        const fs::path www = root_ / "www";
        write_file(www / "index.html", "root index");
        write_file(www / "levels" / "index.html", "levels index");
        write_file(www / "a" / "b", "file a/b");
        // A file whose name holds a backslash. The server never reaches it, because a backslash in
        // the URI separates components.
        write_file(www / "a\\b", "literal backslash name");
        write_file(www / "sub dir" / "a.js", "spaced");
        write_file(www / "data.bin", pattern_bytes(500));
        // One file above STREAMED_BODY_THRESHOLD and one exactly at it, to pin down where
        // streaming starts.
        write_file(www / "big.bin", pattern_bytes(STREAMED_BODY_THRESHOLD + 5000));
        write_file(www / "threshold.bin", pattern_bytes(STREAMED_BODY_THRESHOLD));
        write_file(www / "empty.txt", "");
        write_file(www / ".hidden", "dot file");
        write_file(www / "..foo", "two dots and more");
        write_file(www / "%zz", "percent without hex");
        write_file(www / "100%", "trailing percent");
        write_file(www / "a+b", "plus");
        write_file(www / "\xC3\xBC.txt", "u umlaut");
        write_file(www / "\xEF\xBF\xBD.txt", "replacement character");
        write_file(www / "\xEF\xBF\xBD\xEF\xBF\xBD.txt", "two replacement characters");
        // Lies outside www and is reachable only through the outside.txt and up links.
        write_file(root_ / "secret.txt", "outside the game folder");
        // Links inside the folder to a file and to a folder, and links pointing out of it. The
        // server answers 404 for every path through any of them.
        fs::create_symlink("index.html", www / "link.html");
        fs::create_directory_symlink("levels", www / "linkdir");
        fs::create_symlink(root_ / "secret.txt", www / "outside.txt");
        fs::create_directory_symlink(root_, www / "up");
        // A named pipe, which a plain open for reading could block on. The server must answer 404
        // without waiting.
        ASSERT_EQ(::mkfifo((www / "fifo").c_str(), 0600), 0);
        // One file per table extension, each holding five bytes, for the Content-Type test.
        for (const auto& [extension, type] : MIME_TYPES) {
            write_file(www / "types" / ("f." + std::string(extension)), "typed");
        }
        // Names for the type rules: case differences, a missing or empty extension, a name that is
        // only a dot and an extension, a double extension, and non-ASCII text.
        for (const char* name : {"Main.JS", "PAGE.HTML", "page.htm", ".png", "archive.tar.gz", "clip.webm", "film.mp4",
                                 "noext", "dot.", "x.PnG", "\xC3\xBC.\xC3\xBC"}) {
            write_file(www / "types" / name, "typed");
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    static fs::path www() { return root_ / "www"; }
    // Serves from the absolute www folder. Tests that need another folder call serve_game_file
    // themselves.
    static HttpResponse serve(const HttpRequest& request) { return serve_game_file(www(), request); }

    // Static so that SetUpTestSuite can set it; one tree serves every test in the suite.
    static fs::path root_;
};
fs::path GameFolder::root_;

// Checks a plain status answer: exactly one header, Content-Type text/plain, and the given body.
// where labels the failures.
void expect_plain(const HttpResponse& response, std::uint16_t status, const std::string& body, const std::string& where) {
    EXPECT_EQ(response.status, status) << where;
    EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Type", "text/plain"}})) << where;
    EXPECT_EQ(body_text(response), body) << where;
}

// The body is the status code followed by its standard reason phrase, e.g. "404 Not Found".
TEST(PlainStatusResponse, StatusTypeAndReason) {
    expect_plain(plain_status_response(403), 403, "403 Forbidden", "403");
    expect_plain(plain_status_response(404), 404, "404 Not Found", "404");
    expect_plain(plain_status_response(500), 500, "500 Internal Server Error", "500");
    expect_plain(plain_status_response(503), 503, "503 Service Unavailable", "503");
}

// The path is what follows the scheme and authority, without query or fragment. An empty path, the
// empty URI included, becomes "/". A leading "//" is kept, percent escapes are left encoded, and a
// URI without a scheme is taken as a bare path.
TEST(RequestUriPath, PathOfTheUri) {
    const std::pair<const char*, const char*> cases[] = {
        {"game://localhost/sub%20dir/a.js?x=1", "/sub%20dir/a.js"},
        {"game://localhost", "/"},
        {"game://localhost?x", "/"},
        {"game://localhost/", "/"},
        {"game://other.host:8080/a", "/a"},
        {"game://localhost/a#frag", "/a"},
        {"game://localhost/a?b#c", "/a"},
        {"game://localhost//x", "//x"},
        {"/index.html?v=2", "/index.html"},
        {"", "/"},
    };
    for (const auto& [uri, path] : cases) {
        EXPECT_EQ(request_uri_path(uri), path) << uri;
    }
}

// Valid %XX escapes become bytes, with either letter case. Malformed or truncated escapes stay
// literal and "+" is not a space. Decoding runs once, so "%2541" gives "%41". The bytes are then
// read as UTF-8, and each invalid sequence is replaced as the case comments show.
TEST(PercentDecodeLossy, BytesAndUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b", "a b"},
        {"%2e%2E", ".."},
        {"%2F%5c", "/\\"},
        {"%zz%4", "%zz%4"},
        {"100%", "100%"},
        {"a+b", "a+b"},
        {"%2541", "%41"},
        {"%C3%BC", "\xC3\xBC"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%C3x", "\xEF\xBF\xBDx"},
        {"%E2%82", "\xEF\xBF\xBD"},                    // one maximal subpart, one replacement
        {"%E2%82%AC", "\xE2\x82\xAC"},                 // the euro sign
        {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong: each byte on its own
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%F0%9F%98", "\xEF\xBF\xBD"},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(percent_decode_lossy(text), decoded) << text;
    }
}

// Paths are percent-decoded, then split on slashes and backslashes, dropping empty parts. A later
// "." is dropped, and a trailing slash, but not a trailing backslash, adds index.html. Empty means
// forbidden: any "..", a first "." component, a first component that is a drive letter and colon,
// or a backslash before the first component. A colon further on is part of a name.
TEST(GamePathComponents, AllowedAndForbidden) {
    using Components = std::vector<std::string>;
    const std::pair<const char*, std::optional<Components>> cases[] = {
        {"game://localhost/", Components{"index.html"}},
        {"game://localhost", Components{"index.html"}},
        {"game://localhost/levels/", Components{"levels", "index.html"}},
        {"game://localhost//index.html", Components{"index.html"}},
        {"game://localhost///", Components{"index.html"}},
        {"game://localhost/a/./b", Components{"a", "b"}},
        {"game://localhost/a/.", Components{"a"}},
        {"game://localhost/a%2Fb", Components{"a", "b"}},
        {"game://localhost/a%5Cb", Components{"a", "b"}},
        {"game://localhost/a//b\\\\c", Components{"a", "b", "c"}},
        {"game://localhost/levels%5C", Components{"levels"}},  // a final backslash adds no index.html
        {"game://localhost/.hidden", Components{".hidden"}},
        {"game://localhost/..foo/x..", Components{"..foo", "x.."}},
        {"game://localhost/x/C:/y", Components{"x", "C:", "y"}},
        {"game://localhost/1:/y", Components{"1:", "y"}},
        {"game://localhost/../x", std::nullopt},
        {"game://localhost/%2e%2e/x", std::nullopt},
        {"game://localhost/%2E%2E/x", std::nullopt},
        {"game://localhost/a/../b", std::nullopt},
        {"game://localhost/a/..", std::nullopt},
        {"game://localhost/a%5C..%5Cb", std::nullopt},
        {"game://localhost/a/%2e%2e%2fb", std::nullopt},
        {"game://localhost/..", std::nullopt},
        {"game://localhost/./a", std::nullopt},
        {"game://localhost/.", std::nullopt},
        {"game://localhost/./", std::nullopt},
        {"game://localhost/.%5Ca", std::nullopt},
        {"game://localhost/C:/x", std::nullopt},
        {"game://localhost/c:x", std::nullopt},
        {"game://localhost/z:", std::nullopt},
        {"game://localhost/%5Cx", std::nullopt},
        {"game://localhost/%5C%5Cserver/share", std::nullopt},
        {"game://localhost/%5C%5C%3F%5CC:%5Cx", std::nullopt},
        {"game://localhost/%5C%5C.%5CNUL", std::nullopt},
        {"game://localhost//%5Cx", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) {
        EXPECT_EQ(game_path_components(uri), expected) << uri;
    }
}

// The extension is the text after the last dot, matched case-insensitively. It counts only when
// that dot is not the name's first character and the extension is non-empty. Anything outside the
// 28-entry table, non-ASCII extensions included, gives application/octet-stream. So "..png" is
// image/png while ".png" is not, and "archive.tar.gz" looks up only "gz".
TEST(MimeTypeForName, Table) {
    EXPECT_EQ(MIME_TYPES.size(), 28u);
    for (const auto& [extension, type] : MIME_TYPES) {
        EXPECT_EQ(mime_type_for_name("f." + std::string(extension)), type) << extension;
    }
    const std::pair<const char*, std::string_view> cases[] = {
        {"Main.JS", "text/javascript; charset=utf-8"},
        {"x.WoFf2", "font/woff2"},
        {"page.htm", "application/octet-stream"},
        {"film.mp4", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"..png", "image/png"},
        {"archive.tar.gz", "application/octet-stream"},
        {"a.png.txt", "text/plain; charset=utf-8"},
        {"clip.webm", "audio/webm"},
        {"noext", "application/octet-stream"},
        {"dot.", "application/octet-stream"},
        {"x.\xFF", "application/octet-stream"},
        {"x.\xC3\xBC", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(mime_type_for_name(name), type) << name;
    }
}

// decide_range gives WholeFile when the header is absent or unrecognised. Unrecognised means no
// exact lowercase "bytes=" once outer spaces and tabs are trimmed, no dash, two empty bounds, or
// bytes outside printable ASCII. A recognised header with a bad or unsatisfiable spec gives
// UnsatisfiableRange; a good one gives an inclusive ByteSpan clamped to the file.
TEST(DecideRange, Rules) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t length;
        RangeDecision expected;
    };
    // On a 500-byte file, "bytes=-100" is the last 100 bytes, 400-499. "-900" and an end of 900
    // both clamp to 0-499. "500-" starts past the end and "-0" asks for nothing, so both are
    // unsatisfiable. Spaces around numbers, one leading plus and leading zeros are accepted. A
    // number above the largest 64-bit value, a comma list, reversed bounds or a space inside a
    // number are not. With length 0 every recognised range is unsatisfiable.
    const Case cases[] = {
        {std::nullopt, 500, WholeFile{}},
        {"bytes=0-99", 500, ByteSpan{0, 99}},
        {"bytes=400-", 500, ByteSpan{400, 499}},
        {"bytes=-100", 500, ByteSpan{400, 499}},
        {"bytes=-900", 500, ByteSpan{0, 499}},
        {"bytes=0-900", 500, ByteSpan{0, 499}},
        {"bytes= 1 - 2", 500, ByteSpan{1, 2}},
        {" \tbytes=1-2\t ", 500, ByteSpan{1, 2}},
        {"bytes=+5-", 500, ByteSpan{5, 499}},
        {"bytes=5-+6", 500, ByteSpan{5, 6}},
        {"bytes=499-499", 500, ByteSpan{499, 499}},
        {"bytes=-500", 500, ByteSpan{0, 499}},
        {"bytes=0-18446744073709551615", 500, ByteSpan{0, 499}},
        {"bytes=007-010", 500, ByteSpan{7, 10}},
        {"bytes=500-", 500, UnsatisfiableRange{}},
        {"bytes=-0", 500, UnsatisfiableRange{}},
        {"bytes=5-3", 500, UnsatisfiableRange{}},
        {"bytes=x-1", 500, UnsatisfiableRange{}},
        {"bytes=0-1,5-6", 500, UnsatisfiableRange{}},
        {"bytes=18446744073709551616-", 500, UnsatisfiableRange{}},
        {"bytes=18446744073709551615-", 500, UnsatisfiableRange{}},
        {"bytes=0-18446744073709551616", 500, UnsatisfiableRange{}},
        {"bytes=+-5", 500, UnsatisfiableRange{}},
        {"bytes=--5", 500, UnsatisfiableRange{}},
        {"bytes=1 2-3", 500, UnsatisfiableRange{}},
        {"bytes=0-", 0, UnsatisfiableRange{}},
        {"bytes=-5", 0, UnsatisfiableRange{}},
        {"bytes=x-", 0, UnsatisfiableRange{}},
        {"bytes=7", 500, WholeFile{}},
        {"bytes=-", 500, WholeFile{}},
        {"bytes= - ", 500, WholeFile{}},
        {"Bytes=0-5", 500, WholeFile{}},
        {"items=0-5", 500, WholeFile{}},
        {"bytes =0-5", 500, WholeFile{}},
        {"bytes=0-5\x7F", 500, WholeFile{}},
        {"bytes=0-5\xC3\xBC", 500, WholeFile{}},
        {"bytes=0-5\r", 500, WholeFile{}},
        {"", 500, WholeFile{}},
        {"bytes=7", 0, WholeFile{}},
    };
    for (const Case& c : cases) {
        // Passes the owned test string as the string_view the function takes, keeping nullopt for
        // a missing header.
        const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(decide_range(header, c.length), c.expected) << c.header.value_or("(none)") << " / " << c.length;
    }
}

TEST_F(GameFolder, PathsServeTheirFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"game://localhost/", "root index"},
        {"game://localhost", "root index"},
        {"game://localhost/index.html", "root index"},
        {"game://localhost//index.html", "root index"},
        {"game://localhost/levels/", "levels index"},
        {"game://localhost/levels/index.html?x=%2e%2e/", "levels index"},
        {"game://localhost/index.html?v=2", "root index"},
        {"game://localhost/index.html#top", "root index"},
        {"game://other.example:1234/index.html", "root index"},
        {"game://localhost/a/./b", "file a/b"},
        {"game://localhost/a%2Fb", "file a/b"},
        {"game://localhost/a%5Cb", "file a/b"},
        {"game://localhost/a//b", "file a/b"},
        {"game://localhost/sub%20dir/a.js", "spaced"},
        {"game://localhost/.hidden", "dot file"},
        {"game://localhost/..foo", "two dots and more"},
        {"game://localhost/%zz", "percent without hex"},
        {"game://localhost/100%", "trailing percent"},
        {"game://localhost/a+b", "plus"},
        {"game://localhost/%C3%BC.txt", "u umlaut"},
        {"game://localhost/%FF.txt", "replacement character"},
        {"game://localhost/%C3%28.txt", nullptr},  // the replacement and a "(": no such file
        {"game://localhost/%F0%9F%98%FF.txt", "two replacement characters"},
    };
    for (const auto& [uri, content] : cases) {
        const HttpResponse response = serve(get(uri));
        // A null content marks a URI that must find no file.
        if (!content) {
            EXPECT_EQ(response.status, 404) << uri;
            continue;
        }
        EXPECT_EQ(response.status, 200) << uri;
        EXPECT_EQ(body_text(response), content) << uri;
    }
}

// Of the methods, only an uppercase HEAD changes the answer, so "head" is treated like GET.
// Request headers other than Range, and the request body, are ignored, so every answer equals the
// GET answer.
TEST_F(GameFolder, EveryOtherMethodAndBodyGetsTheAnswerOfGet) {
    const HttpResponse expected = serve(get("game://localhost/index.html"));
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "head", "anything"}) {
        const HttpResponse response =
            serve(HttpRequest{method, "game://any.host/index.html", {{"Content-Type", "x"}}, {'b', 'o', 'd', 'y'}});
        EXPECT_EQ(response.status, expected.status) << method;
        EXPECT_EQ(response.headers, expected.headers) << method;
        EXPECT_EQ(response.body, expected.body) << method;
    }
}

// HEAD keeps exactly the status and headers a GET would get, including Content-Length,
// Content-Range and error answers. It sends neither an in-memory body nor a streamed one.
TEST_F(GameFolder, HeadGetsTheStatusAndHeadersOfGetWithoutABody) {
    const std::pair<const char*, const char*> cases[] = {
        {"game://localhost/index.html", nullptr},
        {"game://localhost/big.bin", nullptr},
        {"game://localhost/big.bin", "bytes=10-"},
        {"game://localhost/big.bin", "bytes=-100"},
        {"game://localhost/data.bin", "bytes=600-"},
        {"game://localhost/missing.bin", nullptr},
        {"game://localhost/../index.html", nullptr},
    };
    for (const auto& [uri, range] : cases) {
        // The same request is served twice, first as GET, then with only its method changed.
        HttpRequest request = range ? ranged(uri, range) : get(uri);
        const HttpResponse answer_to_get = serve(request);
        request.method = "HEAD";
        const HttpResponse answer_to_head = serve(request);
        SCOPED_TRACE(std::string(uri) + " " + (range ? range : ""));
        EXPECT_EQ(answer_to_head.status, answer_to_get.status);
        EXPECT_EQ(answer_to_head.headers, answer_to_get.headers);
        EXPECT_TRUE(answer_to_head.body.empty());
        EXPECT_FALSE(answer_to_head.streamed_body);
    }
}

TEST_F(GameFolder, ForbiddenPathsGive403) {
    for (const char* uri : {"game://localhost/../x", "game://localhost/%2e%2e/x", "game://localhost/a/../b",
                            "game://localhost/./a", "game://localhost/C:/x", "game://localhost/%5Cx",
                            "game://localhost/%5C%5Cserver/share", "game://localhost/up/..%2F..%2Fetc/passwd",
                            "game://localhost/../www/index.html", "game://localhost/.", "game://localhost/.."}) {
        expect_plain(serve(get(uri)), 403, "403 Forbidden", uri);
    }
}

TEST_F(GameFolder, ForbiddenPathsTouchNoFile) {
    // A game folder that does not exist: a forbidden path is judged before any file is opened.
    const fs::path nowhere = root_ / "no such folder";
    expect_plain(serve_game_file(nowhere, get("game://localhost/../x")), 403, "403 Forbidden", "../x");
    // A permitted path under a missing folder is simply not found.
    expect_plain(serve_game_file(nowhere, get("game://localhost/x")), 404, "404 Not Found", "x");
}

// Only a regular file reached without following a link is served. Folders, links, the pipe, a file
// used as a folder, and names holding a NUL byte all get 404, and a folder named without a
// trailing slash is not redirected.
TEST_F(GameFolder, WhatIsNoRegularFileGives404) {
    const char* cases[] = {
        "game://localhost/missing.js",
        "game://localhost/levels",             // a folder, not redirected
        "game://localhost/levels%5C",          // a final backslash adds no index.html
        "game://localhost/a",                  // a folder
        "game://localhost/nothing/",           // no folder, no index.html
        "game://localhost/index.html/",        // a file used as a folder
        "game://localhost/link.html",          // a symbolic link to a file inside
        "game://localhost/linkdir/index.html", // a path through a linked folder
        "game://localhost/outside.txt",        // a link out of the game folder
        "game://localhost/up/secret.txt",      // a linked folder out of the game folder
        "game://localhost/fifo",               // a named pipe: answered, never waited on
        "game://localhost/a%00b",              // a NUL byte
        "game://localhost/index.html%00.png",
        "game://localhost/x/C:/y",             // a colon further on is a plain name
    };
    for (const char* uri : cases) {
        expect_plain(serve(get(uri)), 404, "404 Not Found", uri);
    }
    // A literal backslash in the URI separates too, so the file named "a\b" is never reached.
    EXPECT_EQ(body_text(serve(get("game://localhost/a\\b"))), "file a/b");
}

// A successful answer carries Content-Type, Accept-Ranges: bytes and Content-Length, in that
// order. The type comes from mime_type_for_name applied to the last component, e.g. Main.JS gets
// the JavaScript type despite its case.
TEST_F(GameFolder, ContentTypeFromTheExtension) {
    for (const auto& [extension, type] : MIME_TYPES) {
        const std::string uri = "game://localhost/types/f." + std::string(extension);
        const HttpResponse response = serve(get(uri));
        EXPECT_EQ(response.status, 200) << uri;
        EXPECT_EQ(response.headers,
                  (HttpHeaders{{"Content-Type", std::string(type)}, {"Accept-Ranges", "bytes"}, {"Content-Length", "5"}}))
            << uri;
    }
    const std::pair<const char*, const char*> cases[] = {
        {"Main.JS", "text/javascript; charset=utf-8"},
        {"PAGE.HTML", "text/html; charset=utf-8"},
        {"x.PnG", "image/png"},
        {"page.htm", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"clip.webm", "audio/webm"},
        {"film.mp4", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"dot.", "application/octet-stream"},
        {"%C3%BC.%C3%BC", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        const HttpResponse response = serve(get(std::string("game://localhost/types/") + name));
        EXPECT_EQ(response.status, 200) << name;
        ASSERT_FALSE(response.headers.empty()) << name;
        EXPECT_EQ(response.headers.front(), (std::pair<std::string, std::string>{"Content-Type", type})) << name;
    }
}

TEST_F(GameFolder, ByteRangesOfA500ByteFile) {
    const std::string data = pattern_bytes(500);
    struct Case {
        std::string range;
        std::uint16_t status;
        std::uint64_t start;  // for 206
        std::uint64_t end;
    };
    const Case cases[] = {
        {"bytes=0-99", 206, 0, 99},        {"bytes=400-", 206, 400, 499},     {"bytes=-100", 206, 400, 499},
        {"bytes=-900", 206, 0, 499},       {"bytes=0-900", 206, 0, 499},      {"bytes= 1 - 2", 206, 1, 2},
        {"bytes=+5-", 206, 5, 499},        {"bytes=499-", 206, 499, 499},     {"bytes=0-0", 206, 0, 0},
        {"bytes=500-", 416, 0, 0},         {"bytes=-0", 416, 0, 0},           {"bytes=5-3", 416, 0, 0},
        {"bytes=x-1", 416, 0, 0},          {"bytes=0-1,5-6", 416, 0, 0},      {"bytes=99999999999999999999-", 416, 0, 0},
        {"bytes=7", 200, 0, 0},            {"bytes=-", 200, 0, 0},            {"Bytes=0-5", 200, 0, 0},
        {"items=0-5", 200, 0, 0},          {"bytes=0-5\xFF", 200, 0, 0},
    };
    for (const Case& c : cases) {
        const HttpResponse response = serve(ranged("game://localhost/data.bin", c.range));
        EXPECT_EQ(response.status, c.status) << c.range;
        if (c.status == 206) {
            // The span is inclusive, so 0-99 counts 100 bytes.
            const std::uint64_t count = c.end - c.start + 1;
            EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Type", "application/octet-stream"},
                                                     {"Accept-Ranges", "bytes"},
                                                     {"Content-Range", "bytes " + std::to_string(c.start) + "-" +
                                                                           std::to_string(c.end) + "/500"},
                                                     {"Content-Length", std::to_string(count)}}))
                << c.range;
            EXPECT_EQ(body_text(response), data.substr(c.start, count)) << c.range;
        } else if (c.status == 416) {
            EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Range", "bytes */500"}})) << c.range;
            EXPECT_TRUE(response.body.empty()) << c.range;
        } else {
            EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Type", "application/octet-stream"},
                                                     {"Accept-Ranges", "bytes"},
                                                     {"Content-Length", "500"}}))
                << c.range;
            EXPECT_EQ(body_text(response), data) << c.range;
        }
    }
}

// The bytes of a streamed body as the window shell would send them, or the text of its failure.
std::string streamed_text(const HttpResponse& response) {
    // Drains the whole streamed body through a body window. The state of the last take tells
    // whether it reached its end or failed, and on failure the error text is returned in place of
    // the bytes.
    const shell::test::Drained drained = shell::test::drain(*shell::BodyWindow::streamed(response.streamed_body), 8192);
    const std::string bytes(drained.bytes.begin(), drained.bytes.end());
    return drained.last.state == shell::BodyWindow::Taken::State::end ? bytes : "failed: " + drained.last.error;
}

// A body longer than STREAMED_BODY_THRESHOLD is left out of body and given as a streamed_body of
// full size, with the same headers an in-memory body gets. A range is judged by its own length: a
// 100-byte tail of big.bin is read at once, while the range from 4000, threshold plus 1000 bytes
// long, is streamed.
TEST_F(GameFolder, LargeBodiesAreReadWhileSentNotHeldWhole) {
    const std::uint64_t size = STREAMED_BODY_THRESHOLD + 5000;
    const std::string data = pattern_bytes(size);

    const HttpResponse whole = serve(get("game://localhost/big.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers, (HttpHeaders{{"Content-Type", "application/octet-stream"},
                                          {"Accept-Ranges", "bytes"},
                                          {"Content-Length", std::to_string(size)}}));
    EXPECT_TRUE(whole.body.empty());
    ASSERT_TRUE(whole.streamed_body);
    EXPECT_EQ(whole.streamed_body->size(), size);
    // Comparing with == inside EXPECT_TRUE avoids printing thousands of bytes when the check
    // fails.
    EXPECT_TRUE(streamed_text(whole) == data);

    const HttpResponse tail = serve(ranged("game://localhost/big.bin", "bytes=4000-"));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.headers, (HttpHeaders{{"Content-Type", "application/octet-stream"},
                                         {"Accept-Ranges", "bytes"},
                                         {"Content-Range", "bytes 4000-" + std::to_string(size - 1) + "/" +
                                                               std::to_string(size)},
                                         {"Content-Length", std::to_string(size - 4000)}}));
    EXPECT_TRUE(tail.body.empty());
    ASSERT_TRUE(tail.streamed_body);
    EXPECT_TRUE(streamed_text(tail) == data.substr(4000));

    // Up to the threshold a body is read at once, as is every range that small.
    const HttpResponse at_threshold = serve(get("game://localhost/threshold.bin"));
    EXPECT_FALSE(at_threshold.streamed_body);
    EXPECT_EQ(at_threshold.body.size(), STREAMED_BODY_THRESHOLD);
    const HttpResponse small_range = serve(ranged("game://localhost/big.bin", "bytes=-100"));
    EXPECT_FALSE(small_range.streamed_body);
    EXPECT_EQ(body_text(small_range), data.substr(size - 100));
}

// The streamed body keeps the size known when the response was made. Cutting the file to 1000
// bytes before draining makes the stream fail with a message naming both counts, rather than end
// with a short body.
TEST_F(GameFolder, StreamedBodyOfAFileThatShrankFails) {
    const fs::path file = www() / "shrinking.bin";
    write_file(file, pattern_bytes(STREAMED_BODY_THRESHOLD + 5000));
    const HttpResponse response = serve(get("game://localhost/shrinking.bin"));
    fs::resize_file(file, 1000);
    ASSERT_TRUE(response.streamed_body);
    EXPECT_EQ(streamed_text(response), "failed: the body ended after 1000 of its " +
                                           std::to_string(STREAMED_BODY_THRESHOLD + 5000) + " bytes");
    // Removes the file so the shared tree is as before for later tests.
    fs::remove(file);
}

// Header names match case-insensitively, and only the first Range header is read. An unrecognised
// first one means the whole file, even when a later one is valid.
TEST_F(GameFolder, OnlyTheFirstRangeHeaderCounts) {
    const HttpResponse ignored =
        serve(get("game://localhost/data.bin", {{"Range", "items=0-1"}, {"Range", "bytes=0-1"}}));
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.body.size(), 500u);
    const HttpResponse lower_case_name = serve(get("game://localhost/data.bin", {{"rAnGe", "bytes=0-1"}}));
    EXPECT_EQ(lower_case_name.status, 206);
    EXPECT_EQ(lower_case_name.body.size(), 2u);
}

TEST_F(GameFolder, EmptyFile) {
    const HttpResponse whole = serve(get("game://localhost/empty.txt"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers, (HttpHeaders{{"Content-Type", "text/plain; charset=utf-8"},
                                          {"Accept-Ranges", "bytes"},
                                          {"Content-Length", "0"}}));
    EXPECT_TRUE(whole.body.empty());
    for (const char* range : {"bytes=0-", "bytes=-5", "bytes=0-0", "bytes=x-"}) {
        const HttpResponse response = serve(ranged("game://localhost/empty.txt", range));
        EXPECT_EQ(response.status, 416) << range;
        EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Range", "bytes */0"}})) << range;
        EXPECT_TRUE(response.body.empty()) << range;
    }
    EXPECT_EQ(serve(ranged("game://localhost/empty.txt", "bytes=-")).status, 200);
}

// A relative game folder is resolved from the current directory, and the empty path stands for the
// current directory itself. Escaping through a link still gives 404. The working directory is
// restored before the checks.
TEST_F(GameFolder, RelativeAndEmptyGameFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const HttpResponse relative = serve_game_file("www", get("game://localhost/"));
    fs::current_path(www());
    const HttpResponse empty = serve_game_file("", get("game://localhost/levels/"));
    const HttpResponse escape = serve_game_file("", get("game://localhost/up/secret.txt"));
    fs::current_path(before);
    EXPECT_EQ(body_text(relative), "root index");
    EXPECT_EQ(body_text(empty), "levels index");
    EXPECT_EQ(escape.status, 404);
}

// Links are refused only inside the game folder; a link in the folder's own path is followed.
TEST_F(GameFolder, GameFolderPathMayHoldLinks) {
    const fs::path linked = root_ / "linked-www";
    fs::create_directory_symlink(www(), linked);
    const HttpResponse response = serve_game_file(linked, get("game://localhost/index.html"));
    // Removed before the check, so the shared tree stays unchanged for later tests.
    fs::remove(linked);
    EXPECT_EQ(body_text(response), "root index");
}

// A window shell that only has a state registry: the file server uses nothing else of it.
class RegistryOnlyApp : public shell::App {
public:
    const std::string& identifier() const override { return identifier_; }
    std::vector<shell::WindowPtr> windows() override { return {}; }
    shell::WindowPtr get_window(std::string_view) override { return nullptr; }
    shell::Result<shell::WindowPtr> create_window(shell::WindowOptions) override { return unused(); }
    shell::Result<fs::path> resource_dir() override { return unused(); }
    shell::Result<fs::path> roaming_data_dir() override { return unused(); }
    shell::Result<fs::path> local_data_dir() override { return unused(); }
    void request_exit(int) override {}
    shell::Result<void> save_window_state(shell::WindowStateFlags) override { return unused(); }

private:
    // The one failure returned by every shell call that these tests never expect.
    static shell::ShellError unused() { return shell::failure("not part of this test"); }
    std::string identifier_ = "test";
};

// What the responder received and the thread it ran on, used to show the answer does not come on
// the caller's thread.
struct Answer {
    HttpResponse response;
    std::thread::id thread;
};

// Calls the handler as the shell does and waits for the one answer.
Answer request_through_handler(shell::App& app, HttpRequest request) {
    // The responder holds its own reference to the promise, so the promise stays valid wherever
    // the responder runs. A second answer would make set_value throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    handle_game_request(app, std::move(request), shell::UriSchemeResponder([promise](HttpResponse response) {
                            promise->set_value(Answer{std::move(response), std::this_thread::get_id()});
                        }));
    // Reports a failure when no answer has come within ten seconds.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
}

// Without a registered AppState the handler answers 503, even for a forbidden path, and still from
// another thread.
TEST_F(GameFolder, HandlerAnswers503BeforeAppStateOnAnotherThread) {
    RegistryOnlyApp app;
    for (const char* uri : {"game://localhost/", "game://localhost/index.html", "game://localhost/../x"}) {
        const Answer answer = request_through_handler(app, get(uri));
        expect_plain(answer.response, 503, "503 Service Unavailable", uri);
        EXPECT_NE(answer.thread, std::this_thread::get_id()) << uri;
    }
}

// Once an AppState is managed, requests are served from its game folder, Range included.
TEST_F(GameFolder, HandlerServesTheRegisteredGameFolderOnAnotherThread) {
    RegistryOnlyApp app;
    ASSERT_TRUE(app.manage(AppState{{www(), root_ / "settings.json", "auto"}, {}}));
    const Answer answer = request_through_handler(app, ranged("game://localhost/data.bin", "bytes=-100"));
    EXPECT_EQ(answer.response.status, 206);
    EXPECT_EQ(body_text(answer.response), pattern_bytes(500).substr(400));
    EXPECT_NE(answer.thread, std::this_thread::get_id());
}

TEST_F(GameFolder, HandlerReturnsBeforeTheAnswer) {
    RegistryOnlyApp app;
    ASSERT_TRUE(app.manage(AppState{{www(), {}, "auto"}, {}}));
    // The answer waits for the handler to return; a handler that served in place would make it
    // wait in vain.
    std::promise<void> returned;
    std::shared_future<void> handler_returned = returned.get_future().share();
    std::promise<std::pair<bool, std::uint16_t>> answer;
    std::future<std::pair<bool, std::uint16_t>> answered = answer.get_future();
    // The responder waits for the test's signal that handle_game_request has returned. A handler
    // that served on this thread would wait the full five seconds, and the pair would record
    // false.
    handle_game_request(app, get("game://localhost/"),
                        shell::UriSchemeResponder([&, handler_returned](HttpResponse response) {
                            const bool after_return =
                                handler_returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                            answer.set_value({after_return, response.status});
                        }));
    // Signalled only once handle_game_request is back on this thread.
    returned.set_value();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answered.get(), (std::pair<bool, std::uint16_t>{true, 200}));
}

// 200 requests over four URIs are issued at once. Each responder counts its calls under the mutex,
// and an atomic countdown lets the last one release the wait. Request i expects the status of URI
// i mod 4, e.g. request 6 is the missing file and expects 404.
TEST_F(GameFolder, ManyRequestsAtOnceEachAnsweredOnce) {
    RegistryOnlyApp app;
    ASSERT_TRUE(app.manage(AppState{{www(), {}, "auto"}, {}}));
    constexpr int REQUESTS = 200;
    std::mutex mutex;
    std::vector<int> answers(REQUESTS, 0);
    std::vector<std::uint16_t> statuses(REQUESTS, 0);
    std::promise<void> all_done;
    std::atomic<int> remaining{REQUESTS};
    const char* uris[] = {"game://localhost/", "game://localhost/missing", "game://localhost/../x",
                          "game://localhost/data.bin"};
    const std::uint16_t expected[] = {200, 404, 403, 200};
    for (int i = 0; i < REQUESTS; ++i) {
        handle_game_request(app, get(uris[i % 4]), shell::UriSchemeResponder([&, i](HttpResponse response) {
                                {
                                    std::lock_guard lock(mutex);
                                    ++answers[i];
                                    statuses[i] = response.status;
                                }
                                // Only the responder that brings remaining to zero sets the
                                // promise, so set_value runs once.
                                if (--remaining == 0) {
                                    all_done.set_value();
                                }
                            }));
    }
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::lock_guard lock(mutex);
    for (int i = 0; i < REQUESTS; ++i) {
        EXPECT_EQ(answers[i], 1) << i;
        EXPECT_EQ(statuses[i], expected[i % 4]) << i;
    }
}

// serve_game_request handles one job and calls its responder before returning, as the immediate
// check shows. Without a folder it answers 503; with one it serves the request.
TEST_F(GameFolder, ServeGameRequestGivesOneResponse) {
    std::vector<HttpResponse> responses;
    serve_game_request(GameRequestJob{std::nullopt, get("game://localhost/"),
                                      shell::UriSchemeResponder([&](HttpResponse r) { responses.push_back(std::move(r)); })});
    serve_game_request(GameRequestJob{www(), get("game://localhost/"),
                                      shell::UriSchemeResponder([&](HttpResponse r) { responses.push_back(std::move(r)); })});
    ASSERT_EQ(responses.size(), 2u);
    expect_plain(responses[0], 503, "503 Service Unavailable", "no game folder");
    EXPECT_EQ(responses[1].status, 200);
    EXPECT_EQ(body_text(responses[1]), "root index");
}

}  // namespace
}  // namespace tvl::app
