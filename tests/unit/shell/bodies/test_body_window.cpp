/*
 * Drives BodyWindow through its two sources, a whole in-memory buffer and a StreamedBody read on
 * another thread. The tests check that takers get every byte in order, that read-ahead stops at
 * READ_AHEAD_LIMIT or at a shared ReadAheadBudget, and how failures and closing behave.
 * PatternBody is the streamed source: it fills reads from byte_at, records how far it has read,
 * and can be held mid-read so a test can act while a read is in flight. What drain collects is
 * compared against pattern() over the same offsets. Short sleeps give a reader with no bound time
 * to overshoot before counts are checked.
 */
#include "shell/bodies/body_window.hpp"
#include "tests/support/drain_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvl::shell {
namespace {

using State = BodyWindow::Taken::State;
using test::Drained;
using test::drain;

// A fixed function of the offset alone, so any dropped, repeated or misplaced byte shows when
// compared with pattern(); e.g. byte_at(1) = 7 and byte_at(512) = (3584 + 1) % 251 = 71.
std::uint8_t byte_at(std::uint64_t index) { return static_cast<std::uint8_t>((index * 7 + (index >> 9)) % 251); }

// A body made up in memory that counts what was read from it and can be told to fail or end early.
class PatternBody : public StreamedBody {
public:
    // UINT64_MAX for fail_at means reads never fail. ends_at is clamped to size, and one below
    // size makes reads come up short there while size() still reports the full size.
    PatternBody(std::uint64_t size, std::uint64_t fail_at = UINT64_MAX, std::uint64_t ends_at = UINT64_MAX)
        : size_(size), fail_at_(fail_at), ends_at_(std::min(ends_at, size)) {}

    std::uint64_t size() const override { return size_; }

    // Every call counts as started and wakes waiters before it blocks on hold, so
    // wait_until_a_read_started returns even while the read is held.
    Result<std::size_t> read_next(std::span<std::uint8_t> out) override {
        std::unique_lock lock(mutex_);
        ++reads_started_;
        // Sticky: once any read has run on the constructing thread, the flag stays true.
        read_on_caller_thread_ = read_on_caller_thread_ || std::this_thread::get_id() == caller_thread_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        // Checked before copying, so a read that starts at or past fail_at fails whole; with
        // fail_at = 3 * READ_CHUNK and chunk-sized reads, three reads succeed and the fourth
        // fails.
        if (next_ >= fail_at_) {
            return failure("the disk is on fire");
        }
        // Bounded by ends_at_, so once next_ reaches it every read returns 0 bytes instead of
        // failing.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), ends_at_ - next_));
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = byte_at(next_ + i);
        }
        next_ += count;
        // Wakes wait_until_read after next_ has moved.
        changed_.notify_all();
        return count;
    }

    std::uint64_t bytes_read() const {
        std::unique_lock lock(mutex_);
        return next_;
    }

    // Whether a read ran on the thread that made the body (the taker's, in these tests).
    bool read_on_caller_thread() const {
        std::unique_lock lock(mutex_);
        return read_on_caller_thread_;
    }

    // ASSERT_TRUE in a void helper ends only this helper on timeout; the calling test goes on and
    // reports the failure.
    void wait_until_read(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return next_ >= count; }));
    }

    // While held, a read waits inside read_next.
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
    }
    void release() {
        std::unique_lock lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void wait_until_a_read_started() {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_started_ > 0; }));
    }

private:
    const std::uint64_t size_;
    const std::uint64_t fail_at_;
    const std::uint64_t ends_at_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    unsigned reads_started_ = 0;
    // Captured when the body is built, which in these tests is on the test thread that also takes.
    const std::thread::id caller_thread_ = std::this_thread::get_id();
    bool read_on_caller_thread_ = false;
    bool held_ = false;
};

std::vector<std::uint8_t> pattern(std::uint64_t from, std::uint64_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        bytes[i] = byte_at(from + i);
    }
    return bytes;
}

// 10'000 bytes taken in pieces of 4000 come as 4000, 4000 and 2000, then the end; no piece exceeds
// the asked size.
TEST(BodyWindow, WholeBodyInPiecesOfTheAskedSizeThenTheEnd) {
    platform::ByteBuffer body(10'000);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = byte_at(i);
    }
    const auto window = BodyWindow::whole(std::move(body));
    EXPECT_EQ(window->size(), 10'000u);
    const Drained drained = drain(*window, 4000);
    EXPECT_EQ(drained.last.state, State::end);
    EXPECT_EQ(drained.largest_piece, 4000u);
    EXPECT_EQ(drained.bytes, pattern(0, 10'000));
}

TEST(BodyWindow, EmptyBodiesEndAtOnce) {
    std::uint8_t byte = 0;
    // Neither source reports waiting here, not even the streamed one with a size of 0.
    EXPECT_EQ(BodyWindow::whole({})->take({&byte, 1}, [] {}).state, State::end);
    EXPECT_EQ(BodyWindow::streamed(std::make_shared<PatternBody>(0))->take({&byte, 1}, [] {}).state, State::end);
}

TEST(BodyWindow, StreamedBodyArrivesWholeAndInOrder) {
    // Several read-ahead windows and a last chunk that is not full.
    const std::uint64_t size = 3 * BodyWindow::READ_AHEAD_LIMIT + BodyWindow::READ_CHUNK / 3;
    // The same body drained with three different piece sizes, one of them 3 MiB.
    for (const std::size_t piece : {std::size_t{4000}, std::size_t{8192}, std::size_t{3 * 1024 * 1024}}) {
        SCOPED_TRACE(piece);
        const auto window = BodyWindow::streamed(std::make_shared<PatternBody>(size));
        EXPECT_EQ(window->size(), size);
        const Drained drained = drain(*window, piece);
        EXPECT_EQ(drained.last.state, State::end);
        EXPECT_EQ(drained.bytes.size(), size);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print the whole
        // multi-megabyte vectors.
        EXPECT_TRUE(drained.bytes == pattern(0, size));
    }
}

TEST(BodyWindow, ReadsAheadOnlyUpToItsLimit) {
    const auto body = std::make_shared<PatternBody>(64 * 1024 * 1024);
    const auto window = BodyWindow::streamed(body);
    std::uint8_t byte = 0;
    // Nothing is buffered yet and reading happens elsewhere, so the first take waits; its callback
    // is unused here.
    EXPECT_EQ(window->take({&byte, 1}, [] {}).state, State::waiting);
    body->wait_until_read(BodyWindow::READ_AHEAD_LIMIT);
    // A reader without a bound would go on to the end of the 64 MiB meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Exact equality: the reader stopped right at the limit rather than somewhere past it.
    EXPECT_EQ(body->bytes_read(), BodyWindow::READ_AHEAD_LIMIT);
    EXPECT_EQ(window->buffered(), BodyWindow::READ_AHEAD_LIMIT);

    // Taking half of it lets the reader fill the window again, and no further.
    std::vector<std::uint8_t> half(BodyWindow::READ_AHEAD_LIMIT / 2);
    const BodyWindow::Taken taken = window->take(half, [] {});
    EXPECT_EQ(taken.state, State::bytes);
    EXPECT_EQ(taken.count, half.size());
    EXPECT_EQ(half, pattern(0, half.size()));
    // The reader refills by exactly the half that was taken.
    body->wait_until_read(BodyWindow::READ_AHEAD_LIMIT + half.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(body->bytes_read(), BodyWindow::READ_AHEAD_LIMIT + half.size());
    // Also covers the reads after the take, so a take that read synchronously would show up here.
    EXPECT_FALSE(body->read_on_caller_thread()) << "the taker never reads the disk itself";
}

TEST(BodyWindow, ClosingStopsTheReading) {
    const auto body = std::make_shared<PatternBody>(64 * 1024 * 1024);
    // Held before the window exists, so the first read blocks inside read_next and close() lands
    // while it is in flight.
    body->hold();
    const auto window = BodyWindow::streamed(body);
    std::uint8_t byte = 0;
    EXPECT_EQ(window->take({&byte, 1}, [] {}).state, State::waiting);
    body->wait_until_a_read_started();
    window->close();
    body->release();
    body->wait_until_read(BodyWindow::READ_CHUNK);
    // An open window would go on to READ_AHEAD_LIMIT meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only the in-flight read of one READ_CHUNK completes; none follows it, and buffered() of 0
    // shows its bytes were dropped.
    EXPECT_EQ(body->bytes_read(), BodyWindow::READ_CHUNK);
    EXPECT_EQ(window->buffered(), 0u);
}

TEST(BodyWindow, FailuresReachTheTakerAfterTheBytesBeforeThem) {
    const std::uint64_t size = 2 * BodyWindow::READ_AHEAD_LIMIT;
    struct Case {
        std::uint64_t fail_at;
        std::uint64_t ends_at;
        std::uint64_t delivered;
        std::string error;
    };
    // First case: the body fails at 3 * READ_CHUNK, so the taker gets three whole chunks and then
    // the error. Second case: the body ends 10 bytes early, the error names both counts, and the
    // expected byte count is the size rounded down to whole READ_CHUNKs, less one more chunk.
    const Case cases[] = {
        {3 * BodyWindow::READ_CHUNK, UINT64_MAX, 3 * BodyWindow::READ_CHUNK, "the disk is on fire"},
        {UINT64_MAX, size - 10, size - size % BodyWindow::READ_CHUNK - BodyWindow::READ_CHUNK,
         "the body ended after " + std::to_string(size - 10) + " of its " + std::to_string(size) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto window = BodyWindow::streamed(std::make_shared<PatternBody>(size, c.fail_at, c.ends_at));
        const Drained drained = drain(*window, 8192);
        EXPECT_EQ(drained.last.state, State::failed);
        EXPECT_EQ(drained.last.error, c.error);
        EXPECT_EQ(drained.bytes.size(), c.delivered);
        // Whatever arrived must be the correct prefix, with no byte from past the failure point.
        EXPECT_TRUE(drained.bytes == pattern(0, drained.bytes.size()));
    }
}

TEST(BodyWindow, ManyBodiesShareOneReadAheadBudget) {
    constexpr int BODIES = 8;
    // The budget holds only two chunks for eight bodies, each of which would read READ_AHEAD_LIMIT
    // on its own.
    const auto budget = std::make_shared<ReadAheadBudget>(2 * BodyWindow::READ_CHUNK);
    const std::uint64_t size = 2 * BodyWindow::READ_AHEAD_LIMIT + 1000;
    std::vector<std::shared_ptr<PatternBody>> bodies;
    std::vector<std::shared_ptr<BodyWindow>> windows;
    for (int i = 0; i < BODIES; ++i) {
        bodies.push_back(std::make_shared<PatternBody>(size));
        windows.push_back(BodyWindow::streamed(bodies.back(), budget));
    }

    // Each taker asks once: two bodies fill the budget with a chunk each, and every other still reads
    // a small chunk, so that no taker waits for the others. Alone, each would read READ_AHEAD_LIMIT.
    for (const auto& window : windows) {
        std::uint8_t byte = 0;
        EXPECT_EQ(window->take({&byte, 1}, [] {}).state, State::waiting);
    }
    for (const auto& body : bodies) {
        body->wait_until_read(BodyWindow::STARVED_CHUNK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::uint64_t read = 0;
    for (const auto& body : bodies) {
        read += body->bytes_read();
    }
    // Two bodies got a full chunk each, and the other six a STARVED_CHUNK each.
    EXPECT_EQ(read, 2 * BodyWindow::READ_CHUNK + (BODIES - 2) * BodyWindow::STARVED_CHUNK);
    // Starved chunks are counted in taken() too, so it can exceed the budget's own limit.
    EXPECT_EQ(budget->taken(), read);

    // Taken all at once, every body arrives whole, the budget never holds much more than its limit,
    // and all of it comes back.
    std::atomic<bool> done = false;
    std::size_t most_taken = 0;
    // Samples taken() every millisecond while the takers drain. most_taken is read only after
    // join, and done is atomic because it crosses threads.
    std::thread watcher([&] {
        while (!done) {
            most_taken = std::max(most_taken, budget->taken());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<Drained> drained(BODIES);
    std::vector<std::thread> takers;
    for (int i = 0; i < BODIES; ++i) {
        // Each taker writes only its own drained[i], and i is captured by value.
        takers.emplace_back([&, i] { drained[i] = drain(*windows[i], 4000); });
    }
    for (std::thread& taker : takers) {
        taker.join();
    }
    done = true;
    watcher.join();
    for (const Drained& body : drained) {
        EXPECT_EQ(body.last.state, State::end);
        EXPECT_TRUE(body.bytes == pattern(0, size));
    }
    // The budget limit plus one starved chunk per body.
    EXPECT_LE(most_taken, 2 * BodyWindow::READ_CHUNK + BODIES * BodyWindow::STARVED_CHUNK);
    // Every byte taken from the budget was given back once the bodies ended.
    EXPECT_EQ(budget->taken(), 0u);
}

TEST(BodyWindow, ABodyWaitingForTheBudgetWaitsOnceHoweverOftenItIsTaken) {
    // One chunk's budget, which the first body fills on its own.
    const auto budget = std::make_shared<ReadAheadBudget>(BodyWindow::READ_CHUNK);
    const std::uint64_t size = 4 * BodyWindow::READ_CHUNK;
    const auto first_body = std::make_shared<PatternBody>(size);
    const auto second_body = std::make_shared<PatternBody>(size);
    const auto first = BodyWindow::streamed(first_body, budget);
    const auto second = BodyWindow::streamed(second_body, budget);
    std::uint8_t byte = 0;
    EXPECT_EQ(first->take({&byte, 1}, [] {}).state, State::waiting);
    first_body->wait_until_read(BodyWindow::READ_CHUNK);
    // The budget is full: the second body reads a small chunk, and then has bytes while it waits.
    EXPECT_EQ(second->take({&byte, 1}, [] {}).state, State::waiting);
    second_body->wait_until_read(BodyWindow::STARVED_CHUNK);
    std::vector<std::uint8_t> piece(4000);
    std::vector<std::uint8_t> taken;
    // Ten takes while the first body still holds the whole budget; each must yield bytes.
    for (int i = 0; i < 10; ++i) {
        BodyWindow::Taken got = second->take(piece, [] {});
        ASSERT_EQ(got.state, State::bytes);
        taken.insert(taken.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got.count));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Repeated takes on the second body do not queue it with the budget again each time.
    EXPECT_LE(budget->waiting(), 2u);  // each body once

    // Once the first gives its chunk back, the second goes on to its end.
    const Drained first_drained = drain(*first, 4000);
    const Drained second_drained = drain(*second, 4000);
    taken.insert(taken.end(), second_drained.bytes.begin(), second_drained.bytes.end());
    EXPECT_TRUE(first_drained.bytes == pattern(0, size));
    EXPECT_TRUE(taken == pattern(0, size));
    EXPECT_EQ(budget->taken(), 0u);
}

TEST(BodyWindow, AClosedBodyGivesItsBudgetBack) {
    const auto budget = std::make_shared<ReadAheadBudget>(BodyWindow::READ_AHEAD_LIMIT);
    const auto body = std::make_shared<PatternBody>(64 * 1024 * 1024);
    const auto window = BodyWindow::streamed(body, budget);
    std::uint8_t byte = 0;
    EXPECT_EQ(window->take({&byte, 1}, [] {}).state, State::waiting);
    body->wait_until_read(BodyWindow::READ_AHEAD_LIMIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(budget->taken(), BodyWindow::READ_AHEAD_LIMIT);
    window->close();
    // Closing gives the budget back at once, with no reading or waiting needed first.
    EXPECT_EQ(budget->taken(), 0u);
}

}  // namespace
}  // namespace tvl::shell
