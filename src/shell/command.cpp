#include "shell/command.hpp"

#include <mutex>

namespace tvl::shell {

struct CommandReply::Shared {
    std::once_flag answered;
    Sink sink;
};

CommandReply::CommandReply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void CommandReply::deliver(CommandOutcome outcome) const {
    std::call_once(shared_->answered, [&] {
        Sink sink = std::move(shared_->sink);
        sink(std::move(outcome));
    });
}

}  // namespace tvl::shell
