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
    CommandCallResult result;
    {
        // Held while the handler runs, as the command bridge holds its own: a call the handler takes
        // is answered as dropped only once the handler and the bridge have both let go of it.
        const CommandReply bridge_reply([slot](CommandOutcome outcome) {
            std::lock_guard lock(slot->mutex);
            slot->outcome = std::move(outcome);
            slot->answered.notify_all();
        });
        result.handled = handler(app, CommandCall{std::move(name), std::move(args), std::move(window), bridge_reply});
        if (!result.handled) {
            // What the handler answered, if anything; the bridge would refuse the call itself.
            std::lock_guard lock(slot->mutex);
            result.outcome = slot->outcome;
            return result;
        }
    }
    std::unique_lock lock(slot->mutex);
    slot->answered.wait_for(lock, wait, [&] { return slot->outcome.has_value(); });
    result.outcome = slot->outcome;
    return result;
}

}  // namespace tvl::shell
