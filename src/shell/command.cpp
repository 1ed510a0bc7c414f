#include "shell/command.hpp"

#include <mutex>
#include <utility>

namespace tvl::shell {

struct CommandReply::Shared {
    std::mutex mutex;
    Sink sink;  // empty once answered

    // The last copy is gone: no answer can come any more.
    ~Shared() {
        if (sink) {
            sink(CommandOutcome::failure(std::string(COMMAND_DROPPED_ERROR)));
        }
    }
};

CommandReply::CommandReply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void CommandReply::deliver(CommandOutcome outcome) const {
    if (!shared_) {
        return;
    }
    Sink sink;
    {
        std::lock_guard lock(shared_->mutex);
        sink = std::exchange(shared_->sink, nullptr);
    }
    if (sink) {
        sink(std::move(outcome));
    }
}

}  // namespace tvl::shell
