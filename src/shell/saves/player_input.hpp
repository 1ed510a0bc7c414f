#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::shell {

// What the player's own input lets a page do, as a browser lets it: save a few files without asking in
// the seconds after a click or key press, and open one pop-up, here the default browser, for each.
// Counted from the input that the window itself received from the display: nothing a page does can
// stand in for it.
inline constexpr std::chrono::seconds INPUT_COUNTS_FOR{5};
inline constexpr int SAVES_PER_INPUT = 3;
inline constexpr int BROWSER_OPENINGS_PER_INPUT = 1;

class PlayerInput {
public:
    using Clock = std::chrono::steady_clock;

    // A mouse button went down in the window.
    void button_pressed(Clock::time_point at);
    // A key went down in the window: `key` is its code, `stamp` the display's time of the event. A key
    // held down is one input, as a browser counts it: its automatic repeats come as presses with no
    // release between them and allow nothing new. Nor does the same press handed to the view a second
    // time (the engine hands back a key the page did not take, with its stamp), even after its release.
    void key_pressed(unsigned key, std::uint32_t stamp, Clock::time_point at);
    void key_released(unsigned key);
    // The window lost the keyboard: a key released elsewhere is held here no longer.
    void focus_lost();

    // A page would save a file now: nothing when the input allows it (which counts it), else why not.
    std::optional<std::string> take_save(Clock::time_point at);
    // A page would have an address opened in the default browser now: as take_save.
    std::optional<std::string> take_browser_opening(Clock::time_point at);

private:
    void renew(Clock::time_point at);
    std::optional<std::string> take(int& taken, int allowed, std::string_view done, Clock::time_point at);

    struct Key {
        std::uint32_t last_stamp = 0;
        bool held = false;
    };

    std::optional<Clock::time_point> last_input_;
    int saves_ = 0;
    int browser_openings_ = 0;
    // Every key seen, by its code: a keyboard has a few hundred at most.
    std::map<unsigned, Key> keys_;
};

}  // namespace tvl::shell
