#pragma once

#include "shell/http.hpp"

#include <functional>

namespace tvl::shell {

// Answers one request of a private scheme, once, from any thread. A responder let go of without an
// answer answers 500 on the thread that let it go, with a plain-text body saying that the request was
// dropped, so that the page's request never waits forever. A moved-from responder answers nothing.
class UriSchemeResponder {
public:
    using Sink = std::function<void(HttpResponse)>;

    explicit UriSchemeResponder(Sink sink);
    UriSchemeResponder(UriSchemeResponder&& other) noexcept;
    // The request this responder still had to answer is answered as dropped.
    UriSchemeResponder& operator=(UriSchemeResponder&& other) noexcept;
    UriSchemeResponder(const UriSchemeResponder&) = delete;
    UriSchemeResponder& operator=(const UriSchemeResponder&) = delete;
    ~UriSchemeResponder();

    // Only the first answer counts.
    void respond(HttpResponse response);

private:
    void answer_dropped();

    Sink sink_;
};

}  // namespace tvl::shell
