/*
 * Wraps a one-shot sink. respond takes the sink out before calling it, so later answers, moves and
 * the destructor find nothing left to answer. A responder destroyed, or assigned over, with its
 * sink still set sends a 500 through respond.
 */
#include "shell/uri_scheme_responder.hpp"

#include <string_view>
#include <utility>

namespace tvl::shell {
namespace {

HttpResponse dropped_request_response() {
    constexpr std::string_view text = "request dropped without a response";
    return HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

}  // namespace

UriSchemeResponder::UriSchemeResponder(Sink sink) : sink_(std::move(sink)) {}

UriSchemeResponder::UriSchemeResponder(UriSchemeResponder&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)) {}

UriSchemeResponder& UriSchemeResponder::operator=(UriSchemeResponder&& other) noexcept {
    if (this != &other) {
        answer_dropped();
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

UriSchemeResponder::~UriSchemeResponder() { answer_dropped(); }

void UriSchemeResponder::respond(HttpResponse response) {
    if (sink_) {
        std::exchange(sink_, nullptr)(std::move(response));
    }
}

void UriSchemeResponder::answer_dropped() {
    if (sink_) {
        respond(dropped_request_response());
    }
}

}  // namespace tvl::shell
