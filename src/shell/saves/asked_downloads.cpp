/*
 * Keeps a short queue of pages' download requests, oldest first, keyed by the start of their
 * address: asked appends, turn_ended drops an asking by its id, and claim drops stale entries
 * before taking the newest match.
 */
#include "shell/saves/asked_downloads.hpp"

#include <algorithm>
#include <utility>

namespace tvl::shell {
namespace {

std::string_view key_of(std::string_view address) { return address.substr(0, DOWNLOAD_KEY_BYTES); }

}  // namespace

void AskedDownloads::asked(std::string id, std::string_view address, std::string name, Clock::time_point at) {
    if (asked_.size() == ASKED_DOWNLOADS_KEPT) {
        asked_.pop_front();
    }
    asked_.push_back(Asked{std::move(id), std::string(key_of(address)), at, std::move(name)});
}

void AskedDownloads::turn_ended(std::string_view id) {
    std::erase_if(asked_, [id](const Asked& asked) { return asked.id == id; });
}

std::optional<std::string> AskedDownloads::claim(std::string_view address, Clock::time_point at) {
    std::erase_if(asked_, [at](const Asked& asked) { return at - asked.at > ASKED_DOWNLOAD_WAIT; });
    const std::string_view key = key_of(address);
    // Searching from the back takes the latest asking when the same address was asked for twice.
    const auto found = std::find_if(asked_.rbegin(), asked_.rend(), [key](const Asked& asked) { return asked.key == key; });
    if (found == asked_.rend()) {
        return std::nullopt;
    }
    std::string name = std::move(found->name);
    // std::next(found).base() is the forward iterator to the element the reverse iterator found.
    asked_.erase(std::next(found).base());
    return name;
}

}  // namespace tvl::shell
