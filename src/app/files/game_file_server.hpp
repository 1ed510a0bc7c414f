#pragma once

#include "shell/app.hpp"
#include "shell/http.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tvl::app {

// One request of the `game` scheme on its way to the blocking pool. The job owns all three.
struct GameRequestJob {
    std::optional<std::filesystem::path> www;  // the game folder; nothing before AppState is registered
    shell::HttpRequest request;
    shell::UriSchemeResponder responder;
};

// The handler of the `game` scheme, called on the main thread: copies the game folder path out of
// AppState (when registered), hands the request to the blocking pool and returns at once.
void handle_game_request(shell::App& app, shell::HttpRequest request, shell::UriSchemeResponder responder);

// The blocking job: answers 503 without a game folder, else serves the file; gives the response to
// the responder.
void serve_game_request(GameRequestJob job);

// A body larger than this is read from the disk while the page takes it (the response's
// streamed_body), so that a large file is never held whole; smaller ones are read at once.
inline constexpr std::uint64_t STREAMED_BODY_THRESHOLD = 4 * 1024 * 1024;

// The response for one file of the game folder: 200 with the whole file, 206 with one byte range,
// 416 for a range that cannot be served, 403 for a path that could leave the folder, 404 for a file
// that cannot be opened or is no regular file (a folder, a symbolic link), 500 when reading fails.
// A body over STREAMED_BODY_THRESHOLD comes as a streamed body of exactly Content-Length bytes,
// which fails while it is sent when the file has shrunk meanwhile. Only the method (HEAD gets the same
// answer with no body, and nothing of the file is read), the URI's path and the Range header are
// looked at. Blocks on the disk.
shell::HttpResponse serve_game_file(const std::filesystem::path& www, const shell::HttpRequest& request);

// Status `status` with the single header Content-Type "text/plain" and the body "{status} {reason}".
shell::HttpResponse plain_status_response(std::uint16_t status);

}  // namespace tvl::app
