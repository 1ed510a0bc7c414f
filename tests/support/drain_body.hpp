/*
 * Empties a BodyWindow through repeated take calls, gathering the bytes, the largest piece taken
 * and the final answer that is neither bytes nor waiting. A waiting answer blocks on a condition
 * variable, which the wake callback handed to take signals.
 */
#pragma once

#include "shell/bodies/body_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tvl::shell::test {

// Takes everything in pieces of `piece` bytes, waiting whenever the window says so, as the shell
// does; the last answer is the end or the failure.
struct Drained {
    std::vector<std::uint8_t> bytes;
    BodyWindow::Taken last;
    std::size_t largest_piece = 0;
};
inline Drained drain(BodyWindow& window, std::size_t piece) {
    Drained drained;
    std::vector<std::uint8_t> buffer(piece);
    std::mutex mutex;
    std::condition_variable woken;
    bool wake_pending = false;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // The flag is cleared before each take, so a wait ends only for a wake that comes
            // after this point, including one fired inside take before it returns waiting.
            wake_pending = false;
        }
        BodyWindow::Taken taken = window.take(buffer, [&] {
            std::unique_lock lock(mutex);
            wake_pending = true;
            woken.notify_all();
        });
        if (taken.state == BodyWindow::Taken::State::bytes) {
            drained.largest_piece = std::max(drained.largest_piece, taken.count);
            drained.bytes.insert(drained.bytes.end(), buffer.begin(), buffer.begin() + taken.count);
        } else if (taken.state == BodyWindow::Taken::State::waiting) {
            std::unique_lock lock(mutex);
            // A minute without a wake records a failure and returns what was gathered, with last
            // left default-constructed.
            if (!woken.wait_for(lock, std::chrono::seconds(60), [&] { return wake_pending; })) {
                ADD_FAILURE() << "the window never woke its taker";
                return drained;
            }
        } else {
            drained.last = std::move(taken);
            return drained;
        }
    }
}

}  // namespace tvl::shell::test
