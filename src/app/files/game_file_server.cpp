/*
 * Answers the game-file requests made through the window shell's URI scheme. handle_game_request
 * copies the game folder from the registered AppState, leaving it empty when none is registered,
 * and runs a job on the blocking pool; serve_game_request answers 503 without a folder and 500
 * when an exception escapes, then calls the responder. serve_game_file answers HEAD as GET with
 * the body dropped and every other method as GET. serve_as_get turns the URI into path components
 * (403 when refused), opens them beneath the folder (404), applies the Range decision, and either
 * reads the bytes into memory or hands FileSpanBody to the shell to stream once they exceed
 * STREAMED_BODY_THRESHOLD.
 */
#include "app/files/game_file_server.hpp"

#include "app/app_state.hpp"
#include "app/files/byte_range.hpp"
#include "app/files/file_span_body.hpp"
#include "app/files/game_path.hpp"
#include "app/files/mime_types.hpp"
#include "platform/async_runtime.hpp"
#include "platform/read_only_file.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tvl::app {
namespace {

// Codes not listed here get no phrase, so plain_status_response writes only the number as the
// body.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return {};
    }
}

shell::HttpResponse unsatisfiable_range_response(std::uint64_t length) {
    shell::HttpResponse response;
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
    return response;
}

}  // namespace

shell::HttpResponse plain_status_response(std::uint16_t status) {
    std::string text = std::to_string(status);
    if (const std::string_view reason = reason_phrase(status); !reason.empty()) {
        text += ' ';
        text += reason;
    }
    shell::HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    // The body repeats the status as text: 404 gives "404 Not Found".
    response.body.assign(text.begin(), text.end());
    return response;
}

namespace {

// The answer to a GET; with `with_body` false, the same status and headers with no body, and nothing of
// the file read.
shell::HttpResponse serve_as_get(const std::filesystem::path& www, const shell::HttpRequest& request, bool with_body) {
    // A URI that game_path_components refuses is answered 403 before anything on disk is touched.
    const std::optional<std::vector<std::string>> components = game_path_components(request.uri);
    if (!components) {
        return plain_status_response(403);
    }
    platform::ReadOnlyFile file = platform::open_beneath(www, *components).file;
    if (!file.is_open()) {
        return plain_status_response(404);
    }
    // When the open file reports no regular-file size, the answer is 404, just as for a missing
    // file.
    const std::optional<std::uint64_t> length = file.regular_file_size();
    if (!length) {
        return plain_status_response(404);
    }

    shell::HttpResponse response;
    // Room for Content-Type and Accept-Ranges, plus Content-Range and Content-Length on a 206; a
    // 200 adds only Content-Length.
    response.headers.reserve(4);
    // The MIME type comes from the last path component, which is the file's own name.
    response.headers.emplace_back("Content-Type", mime_type_for_name(components->back()));
    response.headers.emplace_back("Accept-Ranges", "bytes");

    const RangeDecision range = decide_range(request.header("Range"), *length);
    if (std::holds_alternative<UnsatisfiableRange>(range)) {
        return unsatisfiable_range_response(*length);
    }
    if (const ByteSpan* span = std::get_if<ByteSpan>(&range)) {
        // Both ends are inclusive: the span 400..499 counts 100 bytes. decide_range keeps end >=
        // start, so this never wraps.
        const std::uint64_t count = span->end - span->start + 1;
        // Spans above the threshold are streamed and smaller ones are read now; when there is no
        // body (HEAD), nothing is read at all.
        if (with_body && count > STREAMED_BODY_THRESHOLD) {
            response.streamed_body = std::make_shared<FileSpanBody>(std::move(file), span->start, count);
        } else if (with_body) {
            std::optional<platform::ByteBuffer> bytes = file.read_exact_at(span->start, count);
            if (!bytes) {
                // A span that cannot be read in full is answered 500 rather than sent short.
                return plain_status_response(500);
            }
            response.body = std::move(*bytes);
        }
        response.status = 206;
        // With length 500 and the span 400..499, this header reads "bytes 400-499/500".
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->start) + "-" +
                                                           std::to_string(span->end) + "/" + std::to_string(*length));
        response.headers.emplace_back("Content-Length", std::to_string(count));
        return response;
    }

    response.status = 200;
    // A whole file at or under the threshold is read into memory.
    if (with_body && *length <= STREAMED_BODY_THRESHOLD) {
        if (!file.read_to_end(response.body, *length)) {
            return plain_status_response(500);
        }
        // The length is taken from what was actually read, not from the size read earlier.
        response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
        return response;
    }
    // Larger files are streamed from byte 0. On HEAD no body is set, but the headers still give
    // the full length.
    if (with_body) {
        response.streamed_body = std::make_shared<FileSpanBody>(std::move(file), 0, *length);
    }
    // Shared by the streamed case and by HEAD, so both report the file's size.
    response.headers.emplace_back("Content-Length", std::to_string(*length));
    return response;
}

}  // namespace

shell::HttpResponse serve_game_file(const std::filesystem::path& www, const shell::HttpRequest& request) {
    // HEAD asks for what GET would answer without the body; every other method is answered as GET.
    if (request.method != "HEAD") {
        return serve_as_get(www, request, true);
    }
    // HEAD still runs every check, so its status and headers match those of the GET.
    shell::HttpResponse response = serve_as_get(www, request, false);
    // Error answers from plain_status_response carry a text body, and this drops it for HEAD as
    // well.
    response.body.clear();
    return response;
}

void serve_game_request(GameRequestJob job) {
    shell::HttpResponse response;
    try {
        // A missing folder means AppState was never registered, and that is answered 503.
        response = job.www ? serve_game_file(*job.www, job.request) : plain_status_response(503);
    } catch (const std::exception&) {
        // Out of memory while building headers or the like: the request still gets its one answer.
        response = plain_status_response(500);
    }
    // The responder is called once, after either branch, so every request gets an answer.
    job.responder.respond(std::move(response));
}

void handle_game_request(shell::App& app, shell::HttpRequest request, shell::UriSchemeResponder responder) {
    std::optional<std::filesystem::path> www;
    // Without a registered AppState, www stays empty, and serve_game_request answers 503.
    if (const AppState* state = app.try_state<AppState>()) {
        www = state->startup.www;
    }
    // The blocking pool takes copyable jobs; the responder can only be moved, so the job travels
    // behind a shared pointer that the pool's copy alone holds.
    auto job =
        std::make_shared<GameRequestJob>(GameRequestJob{std::move(www), std::move(request), std::move(responder)});
    // The job is moved into the lambda, so only the pool's copy holds it.
    platform::spawn_blocking([job = std::move(job)] { serve_game_request(std::move(*job)); });
}

}  // namespace tvl::app
