#include "shell/bodies/read_pacer.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tvl::shell {

ReadPacer::ReadPacer(RoundTrip round_trip, Timer timer, std::function<Clock::time_point()> now)
    : round_trip_(std::move(round_trip)), timer_(std::move(timer)), now_(std::move(now)) {}

std::shared_ptr<ReadPacer> ReadPacer::create(RoundTrip round_trip, Timer timer,
                                             std::function<Clock::time_point()> now) {
    return std::shared_ptr<ReadPacer>(new ReadPacer(std::move(round_trip), std::move(timer), std::move(now)));
}

void ReadPacer::handed_over(std::size_t bytes) {
    handed_ += bytes;
    // A page that answers nothing is asked nothing more: its overdue round trip tells when it is back.
    if (pacing_ && !overdue_ && handed_ - last_mark_ >= window_ / 2) {
        send_round_trip();
    }
}

void ReadPacer::when_free(std::function<void()> resume) {
    if (may_hand_over()) {
        resume();
        return;
    }
    waiting_.push_back(std::move(resume));
}

void ReadPacer::send_round_trip() {
    last_mark_ = handed_;
    const RoundTripSent round_trip{++sent_, handed_, handed_ - handled_, now_()};
    const bool sent = round_trip_([weak = weak_from_this(), round_trip] {
        if (const std::shared_ptr<ReadPacer> self = weak.lock()) {
            self->on_answer(round_trip);
        }
    });
    if (!sent) {
        pacing_ = false;
        resume_waiting();
        return;
    }
    timer_(OVERDUE_AFTER, [weak = weak_from_this(), number = round_trip.number] {
        if (const std::shared_ptr<ReadPacer> self = weak.lock()) {
            self->on_overdue(number);
        }
    });
}

void ReadPacer::on_overdue(std::uint64_t number) {
    if (answered_ >= number || overdue_) {
        return;
    }
    overdue_ = true;
    resume_waiting();
}

void ReadPacer::on_answer(const RoundTripSent& sent) {
    answered_ = std::max(answered_, sent.number);
    overdue_ = false;
    handled_ = std::max(handled_, sent.mark);
    const Clock::duration took = now_() - sent.at;
    // The window follows the time a round trip takes, never an estimate of the page's speed: a round
    // trip costs some time of its own, which would make every window look slower than the last.
    if (took > WINDOW_TIME) {
        const double shrink = std::chrono::duration<double>(WINDOW_TIME) / std::chrono::duration<double>(took);
        window_ = std::max(MIN_WINDOW, static_cast<std::size_t>(static_cast<double>(window_) * shrink));
    } else if (sent.behind >= window_ / 2) {
        window_ = std::min(MAX_WINDOW, window_ + window_ / 4);
    }
    // A shrunk window may still be full once everything sent for is handled, and so may one filled
    // while the page was not answering: ask about the rest.
    if (!may_hand_over() && last_mark_ == handled_) {
        send_round_trip();
    }
    resume_waiting();
}

void ReadPacer::resume_waiting() {
    // A resumed reader may hand over bytes and find the window full again: it then waits anew.
    std::vector<std::function<void()>> resumed = std::exchange(waiting_, {});
    for (auto next = resumed.begin(); next != resumed.end(); ++next) {
        if (!may_hand_over()) {
            waiting_.insert(waiting_.end(), std::make_move_iterator(next), std::make_move_iterator(resumed.end()));
            return;
        }
        (*next)();
    }
}

}  // namespace tvl::shell
