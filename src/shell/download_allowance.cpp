/*
 * Decides whether a page may start a download: input() resets the allowance, asked() weighs a
 * request when the page makes it and queues the decision, and take() at the download's start uses
 * that queued decision, or weighs afresh when none matches. Only weigh() spends the allowance, so
 * a download that was asked for and then started counts once.
 */
#include "shell/download_allowance.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tvl::shell {
namespace {

// An address shorter than DOWNLOAD_KEY_BYTES is its own key; longer ones are matched only by their
// first 256 bytes.
std::string_view key_of(std::string_view address) { return address.substr(0, DOWNLOAD_KEY_BYTES); }

}  // namespace

void DownloadAllowance::input(Clock::time_point at) {
    last_input_ = at;
    taken_ = 0;
}

void DownloadAllowance::asked(std::string_view address, Clock::time_point at) {
    if (asked_.size() == ASKED_DOWNLOADS_KEPT) {
        asked_.pop_front();
    }
    asked_.push_back(Asked{std::string(key_of(address)), at, weigh(at)});
}

std::optional<std::string> DownloadAllowance::take(std::string_view address, Clock::time_point at) {
    // Decisions older than ASKED_DOWNLOAD_WAIT are dropped before the search, so a start 61 s
    // after its ask is weighed now.
    std::erase_if(asked_, [at](const Asked& asked) { return at - asked.at > ASKED_DOWNLOAD_WAIT; });
    const auto found = std::ranges::find(asked_, key_of(address), &Asked::key);
    if (found == asked_.end()) {
        return weigh(at);
    }
    std::optional<std::string> refusal = std::move(found->refusal);
    asked_.erase(found);
    return refusal;
}

std::optional<std::string> DownloadAllowance::weigh(Clock::time_point at) {
    if (!last_input_ || at - *last_input_ > INPUT_ALLOWS_DOWNLOADS_FOR) {
        return fmt::format("no click or key press of the player's came in the {} s before it",
                           INPUT_ALLOWS_DOWNLOADS_FOR.count());
    }
    if (taken_ >= DOWNLOADS_PER_INPUT) {
        return fmt::format("the player's last click or key press has started {} downloads already",
                           DOWNLOADS_PER_INPUT);
    }
    ++taken_;
    return std::nullopt;
}

}  // namespace tvl::shell
