/*
 * Tests wait_for_process, which waits up to a timeout for a process given by pid to end and
 * reports Ended, TimedOut or CannotOpen. It also tests wait_for_process_by_polling, which gives
 * the same outcomes through polling. Forked children end on a schedule, and a separate thread
 * reaps them. The last test forks a waiter that uses refuse_system_call to make pidfd_open fail
 * with ENOSYS or EPERM, then waits. The waiter reports through its exit status, showing the wait
 * still works without process descriptors.
 */
#include "tests/support/refuse_system_call.hpp"
#include "platform/process.hpp"
#include "platform/process_wait.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
        // _exit leaves the forked copy without running exit handlers or the test framework's
        // teardown.
        _exit(0);
    }
    // Reap the child from another thread, as the program's parent would; the wait sees the exit either way.
    std::thread reaper([child] { waitpid(child, nullptr, 0); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_process(static_cast<std::uint32_t>(child), 10s), ProcessWait::Ended);
    // The wait returned well before its 10 s timeout, once the 300 ms child was gone.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    reaper.join();
}

TEST(ProcessWait, TimesOutOnARunningProcess) {
    // The test's own process never ends during the wait.
    EXPECT_EQ(wait_for_process(current_process_id(), 200ms), ProcessWait::TimedOut);
}

TEST(ProcessWait, ProcessesThatCannotBeWatched) {
    // pid 0 and a value above any pid cannot be watched.
    EXPECT_EQ(wait_for_process(0, 10s), ProcessWait::CannotOpen);
    EXPECT_EQ(wait_for_process(4'000'000'000u, 10s), ProcessWait::CannotOpen);  // beyond any pid
}

TEST(ProcessWait, PollingAloneTimesOutOnARunningProcessAndKnowsNoneThatIsGone) {
    EXPECT_EQ(wait_for_process_by_polling(current_process_id(), 200ms), ProcessWait::TimedOut);
    EXPECT_EQ(wait_for_process_by_polling(0, 10s), ProcessWait::CannotOpen);
    EXPECT_EQ(wait_for_process_by_polling(4'000'000'000u, 10s), ProcessWait::CannotOpen);
}

TEST(ProcessWait, WithoutProcessDescriptorsItStillWaitsForTheProcess) {
    for (const int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(error);
        const pid_t sleeper = fork();
        ASSERT_GE(sleeper, 0);
        if (sleeper == 0) {
            std::this_thread::sleep_for(1s);
            _exit(0);
        }
        std::thread reaper([sleeper] { waitpid(sleeper, nullptr, 0); });
        const pid_t waiter = fork();
        ASSERT_GE(waiter, 0);
        if (waiter == 0) {
            // Exit status 10 means the setup failed: either refusing did not work, or pidfd_open
            // still succeeded.
            if (!test::refuse_system_call(SYS_pidfd_open, error) || syscall(SYS_pidfd_open, sleeper, 0) >= 0) {
                _exit(10);
            }
            const auto started = std::chrono::steady_clock::now();
            const ProcessWait outcome = wait_for_process(static_cast<std::uint32_t>(sleeper), 10s);
            // The sleeper runs for 1 s, so a wait shorter than 500 ms returned too early.
            const bool waited = std::chrono::steady_clock::now() - started >= 500ms;
            // 0 means success; otherwise the status is the outcome plus 1, which the final check's
            // message spells out.
            _exit(outcome == ProcessWait::Ended && waited ? 0 : static_cast<int>(outcome) + 1);
        }
        int status = 0;
        // The sleeper is the test process's child, not the waiter's, so the waiter can only watch
        // it, and the reaper thread reaps it.
        ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
        reaper.join();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 10) << "pidfd_open could not be refused";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 ended too early, 2 timed out, 3 could not open";
    }
}

}  // namespace
}  // namespace tvl::platform
