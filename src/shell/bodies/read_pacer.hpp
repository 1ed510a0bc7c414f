#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tvl::shell {

// Keeps the bytes that the browser view was handed, and that the page's process has not yet handled,
// within about what that process gets through in WINDOW_TIME. The engine sends every piece of a
// response body to the page's process at once, and that process handles the pieces on its main thread
// ahead of the page's script, animation frames and command answers: unpaced, a large body froze the
// page until it ended and piled up in the program's memory. A round trip through the page's process,
// sent behind the pieces, tells how far it has got: it comes back once everything before it is handled.
//
// One pacer serves every body of one page, main thread only. Round trips go out every half window, so
// that the page's process has the next half while the first is answered. The window grows while round
// trips come back within WINDOW_TIME and shrinks in proportion when they take longer.
//
// A page may wait for a body without taking any of it until its end: a synchronous request holds the
// page's main thread, which then answers no round trip until the body has come whole. So a round trip
// out for longer than OVERDUE_AFTER holds nothing: reads go on unpaced until it is answered.
class ReadPacer : public std::enable_shared_from_this<ReadPacer> {
public:
    using Clock = std::chrono::steady_clock;
    // Sends a round trip and calls `answered` (on the main thread, never from inside the call) once it
    // is back, also when it failed. False when there is no page to send it to: pacing then stops.
    using RoundTrip = std::function<bool(std::function<void()> answered)>;
    // Calls `due` on the main thread once `after` has passed, never from inside the call.
    using Timer = std::function<void(Clock::duration after, std::function<void()> due)>;

    static constexpr Clock::duration WINDOW_TIME = std::chrono::milliseconds(16);
    // The most at first: a page's many small files then go without waiting for a round trip.
    static constexpr std::size_t FIRST_WINDOW = 2 * 1024 * 1024;
    // Below this, a page that takes a body whole without its stream (an XMLHttpRequest, say) went
    // several times slower.
    static constexpr std::size_t MIN_WINDOW = 512 * 1024;
    // Above this, animation frames came less often without a faster load.
    static constexpr std::size_t MAX_WINDOW = 2 * 1024 * 1024;
    // Well past the longest round trip of a busy page that is still running (a garbage collection, a
    // long frame): beyond it the page is taken to wait for the bytes themselves.
    static constexpr Clock::duration OVERDUE_AFTER = std::chrono::milliseconds(500);

    static std::shared_ptr<ReadPacer> create(RoundTrip round_trip, Timer timer,
                                             std::function<Clock::time_point()> now = Clock::now);

    // Whether more bytes may be handed over now.
    bool may_hand_over() const { return !pacing_ || overdue_ || handed_ - handled_ < window_; }

    // `bytes` were handed to the browser view.
    void handed_over(std::size_t bytes);

    // Calls `resume` once more bytes may be handed over; at once (from inside this call) when they may
    // already.
    void when_free(std::function<void()> resume);

    // How many bytes the page may be behind at most, as last judged from its round trips.
    std::size_t window() const { return window_; }

private:
    struct RoundTripSent {
        std::uint64_t number;  // counts the round trips sent
        std::uint64_t mark;    // `handed_` when it went out
        std::uint64_t behind;  // what the page's process had still to handle then
        Clock::time_point at;
    };

    ReadPacer(RoundTrip round_trip, Timer timer, std::function<Clock::time_point()> now);

    void send_round_trip();
    void on_answer(const RoundTripSent& sent);
    void on_overdue(std::uint64_t number);
    void resume_waiting();

    const RoundTrip round_trip_;
    const Timer timer_;
    const std::function<Clock::time_point()> now_;

    bool pacing_ = true;
    bool overdue_ = false;  // the page has left a round trip unanswered beyond OVERDUE_AFTER
    std::size_t window_ = FIRST_WINDOW;
    std::uint64_t handed_ = 0;     // bytes handed over in all
    std::uint64_t handled_ = 0;    // bytes the page's process is known to have handled
    std::uint64_t last_mark_ = 0;  // `handed_` when the last round trip went out
    std::uint64_t sent_ = 0;       // round trips sent
    std::uint64_t answered_ = 0;   // the number of the latest round trip answered
    std::vector<std::function<void()>> waiting_;
};

}  // namespace tvl::shell
