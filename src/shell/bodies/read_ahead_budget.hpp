#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tvl::shell {

// The memory that every streamed body together may hold read ahead of its taker. One body reads ahead
// a few MiB so that its taker never waits for the disk; a page that loads 64 files at once would hold
// that 64 times over, so the bodies share one budget instead. Any thread.
class ReadAheadBudget {
public:
    static constexpr std::size_t SHARED_LIMIT = 16 * 1024 * 1024;

    explicit ReadAheadBudget(std::size_t limit) : limit_(limit) {}

    // The budget of every body of the process.
    static const std::shared_ptr<ReadAheadBudget>& process_wide();

    // Takes `bytes` when they fit in what is left, or with `even_over` even when they do not.
    // Otherwise false, and `retry` (when there is one) is called once, on the thread that gives back,
    // when that many fit again. Never calls anything of the caller's from inside.
    bool take(std::size_t bytes, bool even_over, std::function<void()> retry);

    // Gives back what was taken; waiting takers whose bytes fit again are told, outside the lock.
    void give_back(std::size_t bytes);

    std::size_t taken() const;

    // How many takers wait to be told (for tests: one body waits once, however often it is asked).
    std::size_t waiting() const;

private:
    struct Waiting {
        std::size_t bytes;
        std::function<void()> retry;
    };

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t taken_ = 0;
    std::vector<Waiting> waiting_;  // in the order they came
};

}  // namespace tvl::shell
