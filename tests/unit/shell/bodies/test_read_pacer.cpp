#include "shell/bodies/read_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace tvl::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReadPacer::Clock;

constexpr std::size_t KIB = 1024;

// A page whose round trips the test answers by hand, on a clock the test moves; the pacer's timers
// come due as the clock passes them.
struct FakePage {
    std::deque<std::function<void()>> in_flight;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    Clock::time_point now{};
    bool gone = false;

    std::shared_ptr<ReadPacer> pacer() {
        return ReadPacer::create(
            [this](std::function<void()> answered) {
                if (gone) {
                    return false;
                }
                in_flight.push_back(std::move(answered));
                return true;
            },
            [this](Clock::duration after, std::function<void()> due) { timers.emplace(now + after, std::move(due)); },
            [this] { return now; });
    }

    void pass(Clock::duration time) {
        now += time;
        while (!timers.empty() && timers.begin()->first <= now) {
            std::function<void()> due = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            due();
        }
    }

    // The page's process gets through everything before the oldest round trip, taking `took`.
    void answer_oldest(Clock::duration took) {
        pass(took);
        std::function<void()> answered = std::move(in_flight.front());
        in_flight.pop_front();
        answered();
    }
};

// Hands over pieces until the pacer holds, or far more than any window; how many bytes went.
std::size_t hand_over_until_held(ReadPacer& pacer, std::size_t piece) {
    constexpr std::size_t FAR_MORE = 64 * ReadPacer::MAX_WINDOW;
    std::size_t handed = 0;
    while (pacer.may_hand_over() && handed < FAR_MORE) {
        pacer.handed_over(piece);
        handed += piece;
    }
    return handed;
}

TEST(ReadPacer, HoldsAWindowAheadOfThePageAndAsksEveryHalfWindow) {
    FakePage page;
    const auto pacer = page.pacer();
    EXPECT_EQ(hand_over_until_held(*pacer, 8 * KIB), ReadPacer::FIRST_WINDOW);
    EXPECT_EQ(page.in_flight.size(), 2u);

    int resumed = 0;
    pacer->when_free([&] { ++resumed; });
    pacer->when_free([&] { ++resumed; });
    EXPECT_EQ(resumed, 0);

    // The first half is handled: both readers go on, and a window's worth may be out again.
    page.answer_oldest(1ms);
    EXPECT_EQ(resumed, 2);
    EXPECT_TRUE(pacer->may_hand_over());

    // A reader that is free is not kept waiting.
    pacer->when_free([&] { ++resumed; });
    EXPECT_EQ(resumed, 3);
}

TEST(ReadPacer, ResumesOnlyAsManyReadersAsTheWindowTakes) {
    FakePage page;
    const auto pacer = page.pacer();
    hand_over_until_held(*pacer, 64 * KIB);
    int resumed = 0;
    // Each reader hands over a whole first window when it goes on.
    for (int i = 0; i < 3; ++i) {
        pacer->when_free([&] {
            ++resumed;
            pacer->handed_over(ReadPacer::FIRST_WINDOW);
        });
    }
    // A window's worth goes on for each that the page catches up: never two readers at once.
    int answers = 0;
    while (resumed < 3 && !page.in_flight.empty() && answers < 20) {
        const int before = resumed;
        page.answer_oldest(4ms);
        ++answers;
        EXPECT_LE(resumed - before, 1);
        EXPECT_FALSE(pacer->may_hand_over());
    }
    EXPECT_EQ(resumed, 3);
}

// Hands over a window's worth, half a window at a time, and has the page answer each half in `took`.
void run_window(FakePage& page, ReadPacer& pacer, Clock::duration took) {
    for (int half = 0; half < 2; ++half) {
        pacer.handed_over(pacer.window() / 2);
        page.answer_oldest(took);
    }
}

TEST(ReadPacer, TheWindowShrinksWhileThePageLagsAndGrowsBackWhenItKeepsUp) {
    struct Case {
        const char* page;
        Clock::duration took;
        std::size_t after_one_window;
    };
    const std::size_t first = ReadPacer::FIRST_WINDOW;
    const Case cases[] = {
        {"a page that keeps up", ReadPacer::WINDOW_TIME, std::min(first * 5 / 4 * 5 / 4, ReadPacer::MAX_WINDOW)},
        // Each answer that took twice the window time halves the window.
        {"a page twice too slow", 2 * ReadPacer::WINDOW_TIME, std::max(first / 4, ReadPacer::MIN_WINDOW)},
        {"a stalled page", 10s, ReadPacer::MIN_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        FakePage page;
        const auto pacer = page.pacer();
        run_window(page, *pacer, c.took);
        EXPECT_EQ(pacer->window(), c.after_one_window);
        // A lagging page brings it down to its least; one that keeps up again adds a quarter for each
        // answer that had half a window ahead of it, up to the most.
        for (int i = 0; i < 20; ++i) {
            run_window(page, *pacer, 10s);
        }
        EXPECT_EQ(pacer->window(), ReadPacer::MIN_WINDOW);
        run_window(page, *pacer, ReadPacer::WINDOW_TIME);
        EXPECT_EQ(pacer->window(), ReadPacer::MIN_WINDOW * 5 / 4 * 5 / 4);
        for (int i = 0; i < 20; ++i) {
            run_window(page, *pacer, ReadPacer::WINDOW_TIME);
        }
        EXPECT_EQ(pacer->window(), ReadPacer::MAX_WINDOW);
    }
}

TEST(ReadPacer, AsksAgainWhenTheWindowShrankBelowWhatIsStillOut) {
    FakePage page;
    const auto pacer = page.pacer();
    while (pacer->window() < ReadPacer::MAX_WINDOW) {
        run_window(page, *pacer, 1ms);
    }
    // A round trip goes out behind the first half window; just under another half follows it.
    pacer->handed_over(ReadPacer::MAX_WINDOW / 2);
    pacer->handed_over(ReadPacer::MAX_WINDOW / 2 - 1);
    ASSERT_EQ(page.in_flight.size(), 1u);
    // The page stalls: the window falls to its least, below what is still out, and only a round trip
    // sent for the rest can free it.
    page.answer_oldest(10s);
    EXPECT_EQ(pacer->window(), ReadPacer::MIN_WINDOW);
    EXPECT_FALSE(pacer->may_hand_over());
    ASSERT_EQ(page.in_flight.size(), 1u);
    int resumed = 0;
    pacer->when_free([&] { ++resumed; });
    page.answer_oldest(1ms);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(pacer->may_hand_over());
}

TEST(ReadPacer, APageThatLeavesARoundTripUnansweredHoldsNothingUntilItAnswers) {
    FakePage page;
    const auto pacer = page.pacer();
    hand_over_until_held(*pacer, 64 * KIB);
    const std::size_t asked = page.in_flight.size();
    int resumed = 0;
    pacer->when_free([&] { ++resumed; });

    // A page that waits for the whole body answers nothing before it has come: short of the bound
    // the reader still waits, past it the reader goes on, and nothing more is asked meanwhile.
    page.pass(ReadPacer::OVERDUE_AFTER - 1ms);
    EXPECT_EQ(resumed, 0);
    page.pass(1ms);
    EXPECT_EQ(resumed, 1);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(pacer->may_hand_over());
        pacer->handed_over(64 * KIB);
    }
    EXPECT_EQ(page.in_flight.size(), asked);

    // Once it answers, pacing is back: what went meanwhile is asked about, and readers wait for it.
    for (std::size_t i = 0; i < asked; ++i) {
        page.answer_oldest(1ms);
    }
    EXPECT_FALSE(pacer->may_hand_over());
    ASSERT_EQ(page.in_flight.size(), 1u);
    pacer->when_free([&] { ++resumed; });
    page.answer_oldest(1ms);
    EXPECT_EQ(resumed, 2);
    EXPECT_TRUE(pacer->may_hand_over());
}

TEST(ReadPacer, ABusyPageThatAnswersWithinTheBoundStaysPaced) {
    FakePage page;
    const auto pacer = page.pacer();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(hand_over_until_held(*pacer, 64 * KIB), ReadPacer::FIRST_WINDOW);
        // Every round trip comes back within the bound of its sending.
        while (!page.in_flight.empty()) {
            page.answer_oldest(ReadPacer::OVERDUE_AFTER / 3);
        }
    }
    EXPECT_EQ(pacer->window(), ReadPacer::MIN_WINDOW);
}

TEST(ReadPacer, StopsPacingWhenThePageIsGone) {
    FakePage page;
    const auto pacer = page.pacer();
    hand_over_until_held(*pacer, 256 * KIB);
    int resumed = 0;
    pacer->when_free([&] { ++resumed; });
    page.gone = true;
    page.answer_oldest(1ms);
    EXPECT_EQ(resumed, 1);
    // The next round trip finds no page: from then on nothing is held.
    pacer->handed_over(ReadPacer::MAX_WINDOW);
    pacer->handed_over(100 * ReadPacer::MAX_WINDOW);
    EXPECT_TRUE(pacer->may_hand_over());
    EXPECT_EQ(page.in_flight.size(), 1u);
}

TEST(ReadPacer, AnAnswerAfterThePacerIsGoneIsIgnored) {
    FakePage page;
    auto pacer = page.pacer();
    hand_over_until_held(*pacer, 256 * KIB);
    int resumed = 0;
    pacer->when_free([&] { ++resumed; });
    pacer.reset();
    page.answer_oldest(1ms);
    EXPECT_EQ(resumed, 0);
}

}  // namespace
}  // namespace tvl::shell
