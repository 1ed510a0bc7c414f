#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::shell {

// A page may start a download only in the few seconds after the player's own click or key press in
// its window, and only a few per input, as browsers let a page save without asking. Counted in the
// window, from the input the window itself received: nothing a page does can stand in for it.
inline constexpr std::chrono::seconds INPUT_ALLOWS_DOWNLOADS_FOR{5};
inline constexpr int DOWNLOADS_PER_INPUT = 3;
// A download is weighed when the page asks for it, where the window sees that, and else when the
// engine starts it, which for a large blob: comes seconds later (the engine first hands the page's
// data to its network process). A decision waits this long for its download to start.
inline constexpr std::chrono::seconds ASKED_DOWNLOAD_WAIT{60};
// The decisions kept for downloads not started yet; a page that asks for more loses the oldest.
inline constexpr std::size_t ASKED_DOWNLOADS_KEPT = 16;
// A download is known by this many bytes at the start of its address (a data: address can hold a
// whole file).
inline constexpr std::size_t DOWNLOAD_KEY_BYTES = 256;

class DownloadAllowance {
public:
    using Clock = std::chrono::steady_clock;

    // The player clicked or pressed a key in the window: a new allowance replaces what was left.
    void input(Clock::time_point at);
    // The page asked for a download of the address (its first DOWNLOAD_KEY_BYTES): it is weighed now.
    void asked(std::string_view address, Clock::time_point at);
    // A download of the address started: nothing when it may go on, else why it may not. Weighed as it
    // was when the page asked for it, else now.
    std::optional<std::string> take(std::string_view address, Clock::time_point at);

private:
    std::optional<std::string> weigh(Clock::time_point at);

    struct Asked {
        std::string key;
        Clock::time_point at;
        std::optional<std::string> refusal;
    };

    std::optional<Clock::time_point> last_input_;
    int taken_ = 0;
    std::deque<Asked> asked_;
};

}  // namespace tvl::shell
