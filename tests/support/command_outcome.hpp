/*
 * Lets a test hand the shell a CommandReply and then block until that reply is called. The outcome
 * travels through a promise that the reply shares and a future that this wrapper keeps.
 */
#pragma once

#include "shell/command.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace tvl::test {

// A CommandReply whose answer the test can wait for.
class AwaitedReply {
public:
    AwaitedReply()
        : promise_(std::make_shared<std::promise<shell::CommandOutcome>>()),
          outcome_(promise_->get_future()),
          reply_([promise = promise_](shell::CommandOutcome outcome) { promise->set_value(std::move(outcome)); }) {}

    const shell::CommandReply& reply() const { return reply_; }

    shell::CommandOutcome outcome(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (outcome_.wait_for(limit) != std::future_status::ready) {
            throw std::runtime_error("the command was not answered in time");
        }
        return outcome_.get();
    }

private:
    std::shared_ptr<std::promise<shell::CommandOutcome>> promise_;
    std::future<shell::CommandOutcome> outcome_;
    shell::CommandReply reply_;
};

}  // namespace tvl::test
