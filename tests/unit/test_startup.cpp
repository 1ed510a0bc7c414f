/*
 * Checks two startup helpers. previous_instance_id finds the first "--after" in the argument list,
 * including at index 0, and reads the following argument as an unsigned 32-bit number. Otherwise
 * it gives no value. window_state_label maps any label to the one placement "main".
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>

namespace tvl::app {
namespace {

TEST(PreviousInstance, OnlyTheFirstAfterWithAnUnsigned32BitNumberCounts) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint32_t> pid;
    };
    // Only an exact, case-sensitive "--after" followed by a separate argument counts. That
    // argument must be digits with at most one leading plus. "4294967295" is the largest 32-bit
    // value and is kept, while "4294967296", one more, is refused rather than wrapping. A later
    // "--after" never replaces the first.
    const Case cases[] = {
        {{"Tarvello"}, std::nullopt},
        {{"Tarvello", "--after", "42"}, 42},
        {{"Tarvello", "--after", "+42"}, 42},
        {{"Tarvello", "--after", "-42"}, std::nullopt},
        {{"Tarvello", "--after", "42x"}, std::nullopt},
        {{"Tarvello", "--after", " 42"}, std::nullopt},
        {{"Tarvello", "--after", "+"}, std::nullopt},
        {{"Tarvello", "--after", ""}, std::nullopt},
        {{"Tarvello", "--after"}, std::nullopt},
        {{"Tarvello", "--after", "4294967295"}, 4294967295u},
        {{"Tarvello", "--after", "4294967296"}, std::nullopt},
        {{"Tarvello", "--after", "99999999999999999999999"}, std::nullopt},
        {{"Tarvello", "--after", "0"}, 0u},
        {{"Tarvello", "--after", "5", "--after", "7"}, 5},
        {{"Tarvello", "--other", "--after", "5"}, 5},
        {{"--after", "9"}, 9},
        {{"Tarvello", "--AFTER", "5"}, std::nullopt},
        {{"Tarvello", "--after=5"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "]";
        }
        // Bracketing each argument makes an empty or space-padded argument visible in the failure
        // message.
        EXPECT_EQ(previous_instance_id(c.args), c.pid) << joined;
    }
}

TEST(WindowStateLabel, EveryLabelSharesTheMainPlacement) {
    // Even an empty label or one unrelated to "main" yields "main".
    for (const char* label : {"main", "main-1", "main-4", "other", ""}) {
        EXPECT_EQ(window_state_label(label), "main") << label;
    }
}

}  // namespace
}  // namespace tvl::app
