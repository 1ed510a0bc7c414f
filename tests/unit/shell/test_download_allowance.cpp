/*
 * Tests DownloadAllowance, which decides whether a download may start from the player's recent
 * clicks and key presses. The play helper feeds a script of events to a fresh allowance. Input
 * records a player action, Asked records a page's request so the decision is made at that time,
 * and Started takes a decision, returning nothing or a refusal text. The refusal texts name the
 * rules checked: a download needs an input at most 5 s earlier, and each input allows 3 downloads.
 */
#include "shell/download_allowance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvl::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadAllowance::Clock;

const std::string NO_INPUT = "no click or key press of the player's came in the 5 s before it";
const std::string USED_UP = "the player's last click or key press has started 3 downloads already";

// What happens to a window, in order, at times counted from the start.
struct Event {
    // Input and Asked only change state; Started is the one kind whose result is checked.
    enum Kind { Input, Asked, Started } kind;
    Clock::duration at;
    std::string address = "blob:game://localhost/1";
    // For Started: the refusal expected, or nothing when the download may go on.
    std::optional<std::string> refusal = std::nullopt;
};

void play(const char* what, const std::vector<Event>& events) {
    DownloadAllowance allowance;
    // Times are offsets from a default time point, so only the differences between events matter.
    const Clock::time_point start{};
    int index = 0;
    for (const Event& event : events) {
        switch (event.kind) {
            case Event::Input:
                allowance.input(start + event.at);
                break;
            case Event::Asked:
                allowance.asked(event.address, start + event.at);
                break;
            case Event::Started:
                // The index names the failing event within its script.
                EXPECT_EQ(allowance.take(event.address, start + event.at), event.refusal)
                    << what << ", event " << index;
                break;
        }
        ++index;
    }
}

TEST(DownloadAllowance, OnlyAFewDownloadsFollowEachInputAndOnlySoon) {
    play("no input at all", {{Event::Started, 0s, "a", NO_INPUT}, {Event::Started, 10s, "b", NO_INPUT}});
    play("three per input, then none",
         {{Event::Input, 1s}, {Event::Started, 1s, "a"}, {Event::Started, 2s, "b"}, {Event::Started, 3s, "c"},
          {Event::Started, 3s, "d", USED_UP}, {Event::Started, 4s, "e", USED_UP}});
    // The second input resets the count rather than adding to it. a, taken under the first input,
    // is not carried over, so b, c and d pass and e is refused.
    play("a new input gives three again, not three more",
         {{Event::Input, 0s}, {Event::Started, 0s, "a"}, {Event::Input, 1s}, {Event::Started, 1s, "b"},
          {Event::Started, 1s, "c"}, {Event::Started, 1s, "d"}, {Event::Started, 1s, "e", USED_UP}});
    // The window includes its end: a start 5 s after the input passes, while one at 5 s plus 1 ms
    // does not.
    play("only within five seconds of the input",
         {{Event::Input, 0s}, {Event::Started, 5s, "a"}, {Event::Started, 5s + 1ms, "b", NO_INPUT}});
}

// The engine starts a large download seconds after the page asked for it.
TEST(DownloadAllowance, ADownloadThePageAskedForIsWeighedAsItWasThen) {
    // The ask at 2 s falls inside the window of the input at 0 s, so the start at 12 s uses that
    // decision and passes.
    play("asked soon after the input, started late",
         {{Event::Input, 0s}, {Event::Asked, 2s, "blob:big"}, {Event::Started, 12s, "blob:big"}});
    // The refusal decided at asking time is kept, so the later input does not rescue the start.
    play("asked without input, started after one",
         {{Event::Asked, 0s, "blob:early"}, {Event::Input, 1s}, {Event::Started, 1s, "blob:early", NO_INPUT}});
    // Asks a, b and c use the three downloads. d is refused when asked, and its start replays that
    // refusal. e was never asked, so it is weighed at 1 s against the used-up allowance.
    play("asking takes from the allowance",
         {{Event::Input, 0s}, {Event::Asked, 0s, "a"}, {Event::Asked, 0s, "b"}, {Event::Asked, 0s, "c"},
          {Event::Asked, 0s, "d"}, {Event::Started, 1s, "d", USED_UP}, {Event::Started, 1s, "a"},
          {Event::Started, 1s, "e", USED_UP}});
    // The second start of a finds no decision left, so it is weighed fresh at 10 s, which is past
    // the window.
    play("each decision serves one download",
         {{Event::Input, 0s},
          {Event::Asked, 0s, "a"},
          {Event::Started, 1s, "a"},
          {Event::Started, 10s, "a", NO_INPUT}});
    // The start comes 60 s plus 1 ms after the ask, so the decision is gone. At 61 s after the
    // input, a fresh check is also past the window.
    play("a decision that waited too long for its download is dropped",
         {{Event::Input, 0s}, {Event::Asked, 1s, "a"}, {Event::Started, 61s + 1ms, "a", NO_INPUT}});
}

TEST(DownloadAllowance, DownloadsAreKnownByTheStartOfTheirAddress) {
    const std::string head(DOWNLOAD_KEY_BYTES, 'x');
    // The two addresses differ only after "data:," plus DOWNLOAD_KEY_BYTES bytes, so the start
    // shares the key of the asked one and passes even though 10 s have gone by.
    play("two addresses alike in their first bytes",
         {{Event::Input, 0s}, {Event::Asked, 0s, "data:," + head + "1"}, {Event::Started, 10s, "data:," + head + "2"}});
    // ASKED_DOWNLOADS_KEPT later asks push out the decision for first, so its start is weighed
    // fresh at 10 s and refused.
    play("a page that asks again and again keeps only its latest decisions", [] {
        std::vector<Event> events{{Event::Input, 0s}, {Event::Asked, 0s, "first"}};
        for (std::size_t i = 0; i < ASKED_DOWNLOADS_KEPT; ++i) {
            events.push_back({Event::Asked, 1s, "later" + std::to_string(i)});
        }
        events.push_back({Event::Started, 10s, "first", NO_INPUT});
        return events;
    }());
}

}  // namespace
}  // namespace tvl::shell
