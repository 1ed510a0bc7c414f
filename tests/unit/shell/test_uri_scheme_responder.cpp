/*
 * Tests UriSchemeResponder, which carries one pending HTTP response for a request to the
 * AnswerRecorder's sink. It answers at most once, and the first respond counts. If the responder
 * is destroyed or assigned over while unanswered, the request it held gets a 500 with a plain-text
 * reason. The texts helper flattens each recorded response to its status and body, and checks that
 * each one carries only the plain-text Content-Type header, which the drop response must also
 * meet.
 */
#include "shell/uri_scheme_responder.hpp"
#include "tests/support/answer_recorder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvl::shell {
namespace {

using Responses = test::AnswerRecorder<HttpResponse>;

// Each response as its status and body, checking that each is plain text.
std::vector<std::string> texts(const Responses& responses) {
    std::vector<std::string> texts;
    for (const HttpResponse& response : responses.answers()) {
        EXPECT_EQ(response.headers, (HttpHeaders{{"Content-Type", "text/plain; charset=utf-8"}}));
        const std::string body(response.body.begin(), response.body.end());
        // For example, status 200 with body "first" becomes "200 first".
        texts.push_back(std::to_string(response.status) + " " + body);
    }
    return texts;
}

const std::string DROPPED = "500 request dropped without a response";

HttpResponse plain_ok(std::string_view text) {
    return HttpResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

TEST(UriSchemeResponder, ARequestLetGoWithoutAResponseAnswers500) {
    Responses responses;
    std::optional<UriSchemeResponder> responder(std::in_place, responses.sink());
    responder.reset();
    EXPECT_EQ(texts(responses), std::vector<std::string>{DROPPED});
}

TEST(UriSchemeResponder, OnlyTheFirstResponseCounts) {
    Responses responses;
    std::optional<UriSchemeResponder> responder(std::in_place, responses.sink());
    responder->respond(plain_ok("first"));
    responder->respond(plain_ok("second"));
    responder.reset();
    EXPECT_EQ(texts(responses), std::vector<std::string>{"200 first"});
}

TEST(UriSchemeResponder, AMovedFromResponderAnswersNothing) {
    Responses responses;
    std::optional<UriSchemeResponder> moved_from(std::in_place, responses.sink());
    std::optional<UriSchemeResponder> taker(std::move(*moved_from));
    // Responding through the moved-from object must not reach the sink.
    moved_from->respond(plain_ok("from the moved-from responder"));
    moved_from.reset();
    EXPECT_TRUE(texts(responses).empty());
    taker->respond(plain_ok("taken"));
    taker.reset();
    EXPECT_EQ(texts(responses), std::vector<std::string>{"200 taken"});
}

TEST(UriSchemeResponder, AResponderAssignedOverAnswersItsOwnRequestAsDropped) {
    Responses replaced;
    Responses assigned;
    UriSchemeResponder responder(replaced.sink());
    // Assignment releases the old request first, so replaced gets the drop answer at once while
    // the new request stays pending.
    responder = UriSchemeResponder(assigned.sink());
    EXPECT_EQ(texts(replaced), std::vector<std::string>{DROPPED});
    EXPECT_TRUE(texts(assigned).empty());
    responder.respond(plain_ok("assigned"));
    EXPECT_EQ(texts(assigned), std::vector<std::string>{"200 assigned"});
}

TEST(UriSchemeResponder, ADropIsAnsweredOnTheThreadThatLetItGo) {
    Responses responses;
    UriSchemeResponder responder(responses.sink());
    // The responder is destroyed with the thread's callable on the new thread, so the 500 is
    // recorded with that thread's id.
    std::thread worker([taken = std::move(responder)] {});
    const std::thread::id worker_id = worker.get_id();
    worker.join();
    EXPECT_EQ(texts(responses), std::vector<std::string>{DROPPED});
    EXPECT_EQ(responses.threads(), std::vector<std::thread::id>{worker_id});
}

}  // namespace
}  // namespace tvl::shell
