/*
 * Checks PlayerInput, which decides whether a page may start a save or open the default browser,
 * based on the player's recent input. play drives one PlayerInput through a timed list of clicks,
 * key presses and releases, and focus loss. It checks each save or browser request against the
 * refusal expected. In these cases each new input allows three saves and one browser opening
 * within 5 s of it. A key repeat while held, or the same press handed again with the same stamp,
 * is not a new input.
 */
#include "shell/saves/player_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PlayerInput::Clock;

// These must match the refusals take_save and take_browser_opening give, word for word.
const std::string NO_INPUT = "no click or key press of the player's came in the 5 s before it";
const std::string SAVES_USED = "the player's last click or key press has started 3 downloads already";
const std::string BROWSER_USED = "the player's last click or key press has opened the default browser already";

// What happens to a window, in order, at times counted from the start.
struct Event {
    enum Kind { Click, KeyDown, KeyUp, FocusLost, Save, OpenBrowser } kind;
    // Offset from the start of the run; key releases and focus loss keep 0 since their time is
    // never passed on.
    Clock::duration at = 0s;
    unsigned key = 0;
    // The display's own stamp for a key press; a press seen again with the same key and stamp
    // counts as the same input.
    std::uint32_t stamp = 0;
    // For Save and OpenBrowser: the refusal expected, or nothing when the page may.
    std::optional<std::string> refusal = std::nullopt;
};

Event click(Clock::duration at) { return {Event::Click, at}; }
Event key_down(Clock::duration at, unsigned key, std::uint32_t stamp) { return {Event::KeyDown, at, key, stamp}; }
Event key_up(unsigned key) { return {Event::KeyUp, 0s, key}; }
Event save(Clock::duration at, std::optional<std::string> refusal = std::nullopt) {
    return {Event::Save, at, 0, 0, std::move(refusal)};
}
Event open_browser(Clock::duration at, std::optional<std::string> refusal = std::nullopt) {
    return {Event::OpenBrowser, at, 0, 0, std::move(refusal)};
}
// Repeats one event, so repeat(save(1s), 3) asks three times at the same moment.
std::vector<Event> repeat(Event event, int times) { return std::vector<Event>(times, event); }

// Parts only group events for reading; index runs across all parts, so a failure names the event's
// place in the whole run.
void play(const char* what, const std::vector<std::vector<Event>>& parts) {
    PlayerInput input;
    const Clock::time_point start{};
    int index = 0;
    for (const auto& part : parts) {
        for (const Event& event : part) {
            switch (event.kind) {
                case Event::Click:
                    input.button_pressed(start + event.at);
                    break;
                case Event::KeyDown:
                    input.key_pressed(event.key, event.stamp, start + event.at);
                    break;
                case Event::KeyUp:
                    input.key_released(event.key);
                    break;
                case Event::FocusLost:
                    input.focus_lost();
                    break;
                case Event::Save:
                    // A take gives nothing when allowed and the refusal otherwise; each allowed
                    // take uses up one of the input's allowance.
                    EXPECT_EQ(input.take_save(start + event.at), event.refusal) << what << ", event " << index;
                    break;
                case Event::OpenBrowser:
                    EXPECT_EQ(input.take_browser_opening(start + event.at), event.refusal) << what << ", event " << index;
                    break;
            }
            ++index;
        }
    }
}

TEST(PlayerInput, AFewSavesFollowEachInputAndOnlySoon) {
    play("no input at all", {{save(0s, NO_INPUT), save(10s, NO_INPUT)}});
    play("three per click, then none", {{click(1s), save(1s), save(2s), save(3s), save(3s, SAVES_USED), save(4s, SAVES_USED)}});
    // The click at 1 s resets the allowance to three, so the save left over from the first click
    // is not added.
    play("a new input gives three again, not three more",
         {{click(0s), save(0s), click(1s)}, repeat(save(1s), 3), {save(1s, SAVES_USED)}});
    play("a key press counts as a click does", {{key_down(0s, 38, 1000)}, repeat(save(0s), 3), {save(0s, SAVES_USED)}});
    // Exactly 5 s after the input still counts; 1 ms later does not.
    play("only within five seconds of the input", {{click(0s), save(5s), save(5s + 1ms, NO_INPUT)}});
}

// The display repeats a key held down as presses without a release between them, ten or more a second.
TEST(PlayerInput, AKeyHeldDownIsOneInput) {
    std::vector<Event> held{key_down(0s, 38, 1000)};
    // Thirty repeats 100 ms apart with growing stamps and no release between them, all one input
    // that began at 0 s.
    for (std::uint32_t repeat = 1; repeat <= 30; ++repeat) {
        held.push_back(key_down(repeat * 100ms, 38, 1000 + repeat * 100));
    }
    // The saves at 3 s are allowed because the held key counts from its first press; the browser
    // opening has its own allowance beside the saves.
    play("thirty repeats of a held key", {held, repeat(save(3s), 3), {save(3s, SAVES_USED), open_browser(3s)},
                                          {open_browser(3s, BROWSER_USED)}});
    play("released and pressed again, it is a new input",
         {held, repeat(save(3s), 3), {key_up(38), key_down(4s, 38, 5000)}, repeat(save(4s), 3), {save(4s, SAVES_USED)}});
    // Key 40 pressed while 38 is held is a fresh input, giving three new saves.
    play("another key pressed while one is held is a new input",
         {held, repeat(save(3s), 3), {key_down(3s, 40, 4100)}, repeat(save(3s), 3)});
    play("held past the five seconds, it allows nothing",
         {{key_down(0s, 38, 1000), key_down(6s, 38, 7000), save(6s, NO_INPUT)}});
    play("the press handed to the view again, also after its release, is the same input",
         {{key_down(0s, 38, 1000)}, repeat(save(0s), 3), {key_up(38), key_down(0s, 38, 1000), save(0s, SAVES_USED)}});
    play("a key released while the window had lost the keyboard is not held any more",
         {{key_down(0s, 38, 1000)}, repeat(save(0s), 3), {{Event::FocusLost}, key_down(2s, 38, 3000)},
          repeat(save(2s), 3)});
}

TEST(PlayerInput, EachInputOpensTheDefaultBrowserOnceAndOnlySoon) {
    play("no input at all", {{open_browser(0s, NO_INPUT)}});
    play("once per click, besides its saves",
         {{click(0s)}, repeat(save(0s), 3), {open_browser(1s), open_browser(1s, BROWSER_USED), click(2s), open_browser(2s)}});
    play("only within five seconds of the input", {{click(0s), open_browser(5s + 1ms, NO_INPUT)}});
}

}  // namespace
}  // namespace tvl::shell
