/*
 * Counts taken bytes against one limit under a mutex. A refused taker with a retry is queued;
 * give_back wakes queued takers in arrival order while their bytes fit, calling them after
 * unlocking.
 */
#include "shell/bodies/read_ahead_budget.hpp"

#include <utility>

namespace tvl::shell {

const std::shared_ptr<ReadAheadBudget>& ReadAheadBudget::process_wide() {
    // A function-local static, made on the first call and shared by every later caller.
    static const auto budget = std::make_shared<ReadAheadBudget>(SHARED_LIMIT);
    return budget;
}

bool ReadAheadBudget::take(std::size_t bytes, bool even_over, std::function<void()> retry) {
    const std::lock_guard lock(mutex_);
    // With even_over the count may pass limit_, and give_back then tells no waiter until enough is
    // given back.
    if (even_over || taken_ + bytes <= limit_) {
        taken_ += bytes;
        return true;
    }
    if (retry) {
        waiting_.push_back({bytes, std::move(retry)});
    }
    return false;
}

void ReadAheadBudget::give_back(std::size_t bytes) {
    std::vector<std::function<void()>> retries;
    {
        const std::lock_guard lock(mutex_);
        taken_ -= bytes;
        // Only as many as fit are told, first come first: the rest would just wait again.
        std::size_t promised = taken_;
        std::size_t told = 0;
        // With a 16 MiB limit, 15 MiB still taken and waiters of 256 KiB each, four are told,
        // since promised reaches exactly 16 MiB; the rest stay queued.
        while (told < waiting_.size() && promised + waiting_[told].bytes <= limit_) {
            promised += waiting_[told].bytes;
            retries.push_back(std::move(waiting_[told].retry));
            ++told;
        }
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(told));
    }
    for (const std::function<void()>& retry : retries) {
        retry();
    }
}

std::size_t ReadAheadBudget::taken() const {
    const std::lock_guard lock(mutex_);
    return taken_;
}

std::size_t ReadAheadBudget::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace tvl::shell
