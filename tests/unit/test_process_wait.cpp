#include "platform/process.hpp"
#include "platform/process_wait.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tvl::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessWait, ReturnsAsSoonAsTheProcessEnds) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::this_thread::sleep_for(300ms);
        _exit(0);
    }
    // Reap the child from another thread, as the program's parent would; the wait sees the exit either way.
    std::thread reaper([child] { waitpid(child, nullptr, 0); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_process(static_cast<std::uint32_t>(child), 10s), ProcessWait::Ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    reaper.join();
}

TEST(ProcessWait, TimesOutOnARunningProcess) {
    EXPECT_EQ(wait_for_process(current_process_id(), 200ms), ProcessWait::TimedOut);
}

TEST(ProcessWait, ProcessesThatCannotBeWatched) {
    EXPECT_EQ(wait_for_process(0, 10s), ProcessWait::CannotOpen);
    EXPECT_EQ(wait_for_process(4'000'000'000u, 10s), ProcessWait::CannotOpen);  // beyond any pid
}

}  // namespace
}  // namespace tvl::platform
