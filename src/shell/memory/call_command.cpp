#include "shell/memory/call_command.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace tvl::shell {
namespace {

// Outlives the call: an answer may arrive after the wait has given up.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<CommandOutcome> outcome;
};

}  // namespace

CommandCallResult call_command(const CommandHandler& handler, App& app, std::string name, CommandArgs args,
                               WindowPtr window, std::chrono::milliseconds wait) {
    auto slot = std::make_shared<AnswerSlot>();
    CommandReply reply([slot](CommandOutcome outcome) {
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(outcome);
        slot->answered.notify_all();
    });
    CommandCallResult result;
    result.handled = handler(app, CommandCall{std::move(name), std::move(args), std::move(window), std::move(reply)});
    std::unique_lock lock(slot->mutex);
    if (result.handled) {
        slot->answered.wait_for(lock, wait, [&] { return slot->outcome.has_value(); });
    }
    result.outcome = slot->outcome;
    return result;
}

}  // namespace tvl::shell
