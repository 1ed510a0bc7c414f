/*
 * Connects custom URI schemes of a WebKit context to the program's handlers. on_request turns
 * WebKit's request into an HttpRequest and hands it to the handler with a responder; the responder
 * may be called from any thread and moves to the main thread. There, finish() wraps the body in an
 * input stream, paced by the page when the delivery asks for it, and completes the request.
 * serve_embedded_asset answers a request from embedded assets by its path.
 */
#include "shell/gtk/bodies/uri_schemes.hpp"

#include "shell/gtk/bodies/body_input_stream.hpp"
#include "shell/gtk/bodies/page_pacer.hpp"
#include "shell/gtk/glib_ref.hpp"
#include "shell/gtk/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace tvl::shell::gtk {
namespace {

// Lives as long as the scheme's registration and is freed by the destroy callback in
// register_uri_scheme; it holds the App by reference, so the App has to outlive that registration.
struct SchemeBinding {
    App& app;
    UriSchemeHandler handler;
};

void collect_header(const char* name, const char* value, gpointer headers) {
    static_cast<HttpHeaders*>(headers)->emplace_back(name, value);
}

// A streamed body is preferred when one is set; either body is moved out, so `response` no longer
// holds it afterwards.
std::shared_ptr<BodyWindow> body_window(HttpResponse& response) {
    return response.streamed_body ? BodyWindow::streamed(std::move(response.streamed_body))
                                   : BodyWindow::whole(std::move(response.body));
}

// How the page takes the body, as a script of the page said.
BodyReader body_reader(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* reader = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, BODY_READER_HEADER);
    // No header, or any value other than the two known ones (the match is exact, so "Stream" does
    // not count), leaves the engine to take the body.
    if (reader == nullptr) {
        return BodyReader::engine;
    }
    const std::string_view said(reader);
    return said == BODY_READER_BLOCKED ? BodyReader::blocked
           : said == BODY_READER_STREAM ? BodyReader::stream
                                        : BodyReader::engine;
}

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
    std::shared_ptr<BodyWindow> window = body_window(response);
    // The window's size, known before any byte is read, becomes the response's content length.
    const auto length = static_cast<gint64>(window->size());
    const BodyDelivery delivery = body_delivery(window->size(), body_reader(request));
    // A request made without a page, or one whose page waits for the whole body, is handed over as
    // fast as it is read.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::shared_ptr<ReadPacer> pacer = view != nullptr && delivery.paced ? page_pacer(view) : nullptr;
    const auto stream = ObjectRef<GInputStream>::adopt(
        new_body_input_stream(std::move(window), std::move(pacer), delivery.piece_size));
    const auto answer =
        ObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
    // The response takes the headers over; Content-Type travels among them for `fetch`.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers are appended, never replaced, so a name that repeats reaches the page with all its
    // values.
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    // The page decodes text with the charset of the response's own content type, never with the
    // header's; set after the headers, which would drop it.
    if (const std::optional<std::string_view> type = header_value(response.headers, "Content-Type")) {
        webkit_uri_scheme_response_set_content_type(answer.get(), std::string(*type).c_str());
    }
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* binding = static_cast<SchemeBinding*>(data);
    HttpRequest http;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request that reports no method is treated as GET.
    http.method = method == nullptr ? "GET" : method;
    http.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(headers, collect_header, &http.headers);
    }
    // WebKit is answered, and its request let go of, on the main thread, whichever thread answers.
    UriSchemeResponder responder([request = ObjectRef<WebKitURISchemeRequest>::share(request)](
                                     HttpResponse response) mutable {
        run_on_main_thread([request = std::move(request), response = std::move(response)]() mutable {
            finish(request.get(), std::move(response));
        });
    });
    // The handler may answer later or from another thread; the responder keeps a reference to the
    // request until finish runs.
    binding->handler(binding->app, std::move(http), std::move(responder));
}

HttpResponse plain(std::uint16_t status, std::string_view text) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

}  // namespace

void register_uri_scheme(WebKitWebContext* web_context, App& app, const std::string& scheme,
                         UriSchemeHandler handler) {
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(), on_request, new SchemeBinding{app, std::move(handler)},
        [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
}

HttpResponse serve_embedded_asset(const config::EmbeddedAssets& assets, const std::string& uri) {
    // Parsed with encoded flags, so the path keeps its percent-escapes and is looked up as
    // written; an unparsable address gets 400.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return plain(400, "bad address");
    }
    const std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    auto bytes = assets.get(path.empty() ? "/" : path);
    if (!bytes) {
        return plain(404, "not found");
    }
    // The type is chosen by the path's ending alone: "/a.html" is served as UTF-8 HTML, any other
    // path as application/octet-stream.
    const bool html = path.ends_with(".html");
    return HttpResponse{200,
                        {{"Content-Type", html ? "text/html; charset=utf-8" : "application/octet-stream"}},
                        platform::ByteBuffer(bytes->begin(), bytes->end())};
}

}  // namespace tvl::shell::gtk
