#include "shell/bodies/read_ahead_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::shell {
namespace {

TEST(ReadAheadBudget, TakesWhatFitsAndTellsWaitersInTurnAsBytesComeBack) {
    ReadAheadBudget budget(100);
    std::vector<std::string> told;
    EXPECT_TRUE(budget.take(60, false, nullptr));
    EXPECT_FALSE(budget.take(50, false, [&] { told.push_back("a: 50"); }));
    EXPECT_FALSE(budget.take(45, false, [&] { told.push_back("b: 45"); }));
    EXPECT_FALSE(budget.take(45, false, [&] { told.push_back("c: 45"); }));
    EXPECT_FALSE(budget.take(45, false, nullptr)) << "a taker without a retry is not kept waiting";
    EXPECT_EQ(budget.taken(), 60u);

    // 10 back: 50 taken, and "a" fits, but "b" after it would not.
    budget.give_back(10);
    EXPECT_EQ(told, (std::vector<std::string>{"a: 50"}));
    // 10 more: "b" fits alongside what "a" was promised, "c" not yet.
    budget.give_back(10);
    EXPECT_EQ(told, (std::vector<std::string>{"a: 50", "b: 45"}));
    EXPECT_EQ(budget.taken(), 40u) << "telling takes nothing: the told ask again";
    budget.give_back(40);
    EXPECT_EQ(told, (std::vector<std::string>{"a: 50", "b: 45", "c: 45"}));

    // Over the limit only when asked to be.
    EXPECT_TRUE(budget.take(100, false, nullptr));
    EXPECT_FALSE(budget.take(1, false, nullptr));
    EXPECT_TRUE(budget.take(10, true, nullptr));
    EXPECT_EQ(budget.taken(), 110u);
    budget.give_back(110);
    EXPECT_EQ(budget.taken(), 0u);
}

}  // namespace
}  // namespace tvl::shell
