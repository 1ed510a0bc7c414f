/*
 * Tracks the player's last fresh input and how many saves and browser openings it has allowed;
 * each fresh press sets the time and resets both counts, and each take counts against them until
 * INPUT_COUNTS_FOR has passed.
 */
#include "shell/saves/player_input.hpp"

#include <fmt/format.h>

namespace tvl::shell {

void PlayerInput::button_pressed(Clock::time_point at) { renew(at); }

void PlayerInput::key_pressed(unsigned key, std::uint32_t stamp, Clock::time_point at) {
    Key& seen = keys_[key];
    // A press is a repeat while the key is held, or when its nonzero stamp equals the last seen
    // for that key; stamp 0 never matches.
    const bool again = seen.held || (seen.last_stamp == stamp && stamp != 0);
    seen.last_stamp = stamp;
    seen.held = true;
    if (!again) {
        renew(at);
    }
}

void PlayerInput::key_released(unsigned key) {
    if (const auto found = keys_.find(key); found != keys_.end()) {
        found->second.held = false;
    }
}

void PlayerInput::focus_lost() {
    for (auto& [key, seen] : keys_) {
        seen.held = false;
    }
}

std::optional<std::string> PlayerInput::take_save(Clock::time_point at) {
    return take(saves_, SAVES_PER_INPUT, fmt::format("started {} downloads", SAVES_PER_INPUT), at);
}

std::optional<std::string> PlayerInput::take_browser_opening(Clock::time_point at) {
    return take(browser_openings_, BROWSER_OPENINGS_PER_INPUT, "opened the default browser", at);
}

void PlayerInput::renew(Clock::time_point at) {
    last_input_ = at;
    saves_ = 0;
    browser_openings_ = 0;
}

std::optional<std::string> PlayerInput::take(int& taken, int allowed, std::string_view done, Clock::time_point at) {
    // With no input yet, or one more than INPUT_COUNTS_FOR ago, nothing is allowed.
    if (!last_input_ || at - *last_input_ > INPUT_COUNTS_FOR) {
        return fmt::format("no click or key press of the player's came in the {} s before it",
                           INPUT_COUNTS_FOR.count());
    }
    // After one click the fourth save is refused until a new press resets the count.
    if (taken >= allowed) {
        return fmt::format("the player's last click or key press has {} already", done);
    }
    ++taken;
    return std::nullopt;
}

}  // namespace tvl::shell
