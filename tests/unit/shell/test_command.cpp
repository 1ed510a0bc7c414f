/*
 * Tests CommandReply, a handle whose copies share one pending answer sent to the AnswerRecorder's
 * sink. The recorder keeps each outcome and the thread it arrived on, so the tests check both what
 * was answered and where. A reply answers at most once: the first resolve or reject wins. If the
 * last live copy goes away unanswered, the sink gets a failure with the DROPPED text.
 */
#include "shell/command.hpp"
#include "tests/support/answer_recorder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace tvl::shell {
namespace {

const std::string DROPPED = "command dropped without an answer";

using Answers = test::AnswerRecorder<CommandOutcome>;

TEST(CommandReply, TheLastCopyLetGoWithoutAnAnswerAnswersAsDropped) {
    Answers answers;
    std::optional<CommandReply> reply(std::in_place, answers.sink());
    // The copy shares the answer, so dropping the original alone must not answer it.
    std::optional<CommandReply> copy = reply;
    reply.reset();
    EXPECT_TRUE(answers.answers().empty()) << "a copy that can still answer is left";
    copy.reset();
    const auto outcomes = answers.answers();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].error, DROPPED);
}

TEST(CommandReply, AnAnsweredReplyIsNotAnsweredAgain) {
    // Each call gets a fresh recorder and reply. The reset runs the drop path, showing that it
    // adds no second outcome after an answer.
    const auto first_answer_only = [](void (*answer_twice)(const CommandReply&), CommandOutcome expected) {
        Answers answers;
        std::optional<CommandReply> reply(std::in_place, answers.sink());
        answer_twice(*reply);
        reply.reset();
        const auto outcomes = answers.answers();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].ok, expected.ok);
        EXPECT_EQ(outcomes[0].value, expected.value);
        EXPECT_EQ(outcomes[0].error, expected.error);
    };
    first_answer_only([](const CommandReply& reply) { reply.resolve(1); reply.reject("late"); },
                      CommandOutcome::success(1));
    first_answer_only([](const CommandReply& reply) { reply.reject("failed"); reply.resolve(2); },
                      CommandOutcome::failure("failed"));
    // The temporary copy shares the answered state, so its resolve(3) is ignored and the null
    // value stays.
    first_answer_only([](const CommandReply& reply) { reply.resolve(nullptr); CommandReply(reply).resolve(3); },
                      CommandOutcome::success(nullptr));
}

TEST(CommandReply, AMovedFromReplyAnswersNothing) {
    Answers answers;
    std::optional<CommandReply> moved_from(std::in_place, answers.sink());
    // After the move only taker owns the answer, so the reject and destruction of the moved-from
    // reply must leave the recorder empty.
    std::optional<CommandReply> taker(std::move(*moved_from));
    moved_from->reject("from the moved-from reply");
    moved_from.reset();
    EXPECT_TRUE(answers.answers().empty());
    taker->resolve(7);
    taker.reset();
    const auto outcomes = answers.answers();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].value, 7);
}

TEST(CommandReply, ADropIsAnsweredOnTheThreadThatLetItGo) {
    Answers answers;
    CommandReply reply(answers.sink());
    // The reply lives only in the thread's callable, which std::thread destroys on the new thread,
    // so the drop answer comes from there.
    std::thread worker([taken = std::move(reply)] {});
    const std::thread::id worker_id = worker.get_id();
    worker.join();
    const auto outcomes = answers.answers();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error, DROPPED);
    EXPECT_EQ(answers.threads(), std::vector<std::thread::id>{worker_id});
}

}  // namespace
}  // namespace tvl::shell
