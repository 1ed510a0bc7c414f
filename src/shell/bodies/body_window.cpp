#include "shell/bodies/body_window.hpp"

#include "platform/async_runtime.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tvl::shell {

BodyWindow::BodyWindow(std::uint64_t size, std::shared_ptr<StreamedBody> source,
                       std::shared_ptr<ReadAheadBudget> budget)
    : size_(size), source_(std::move(source)), budget_(std::move(budget)) {}

BodyWindow::~BodyWindow() {
    if (budgeted_ > 0) {
        budget_->give_back(budgeted_);
    }
}

std::shared_ptr<BodyWindow> BodyWindow::whole(platform::ByteBuffer body) {
    std::shared_ptr<BodyWindow> window(new BodyWindow(body.size(), nullptr, nullptr));
    window->buffered_ = body.size();
    if (!body.empty()) {
        window->chunks_.push_back(std::move(body));
    }
    return window;
}

std::shared_ptr<BodyWindow> BodyWindow::streamed(std::shared_ptr<StreamedBody> body,
                                                 std::shared_ptr<ReadAheadBudget> budget) {
    const std::uint64_t size = body->size();
    std::shared_ptr<BodyWindow> window(new BodyWindow(size, std::move(body), std::move(budget)));
    window->unread_ = size;
    return window;
}

BodyWindow::Taken BodyWindow::take(std::span<std::uint8_t> out, std::function<void()> wake) {
    Taken taken;
    std::size_t given_back = 0;
    {
        const std::lock_guard lock(mutex_);
        if (buffered_ > 0) {
            std::size_t count = 0;
            while (count < out.size() && !chunks_.empty()) {
                const platform::ByteBuffer& front = chunks_.front();
                const std::size_t piece = std::min(out.size() - count, front.size() - front_offset_);
                std::memcpy(out.data() + count, front.data() + front_offset_, piece);
                count += piece;
                front_offset_ += piece;
                if (front_offset_ == front.size()) {
                    chunks_.pop_front();
                    front_offset_ = 0;
                }
            }
            buffered_ -= count;
            if (budget_) {
                budgeted_ -= count;
                given_back = count;
            }
            // Reading resumes once half the window is free, so that a job reads several chunks at once.
            if (buffered_ <= READ_AHEAD_LIMIT / 2) {
                start_reading_locked();
            }
            taken = {Taken::State::bytes, count, {}};
        } else if (error_) {
            taken = {Taken::State::failed, 0, *error_};
        } else if (unread_ == 0) {
            taken = {Taken::State::end, 0, {}};
        } else {
            std::swap(wake_, wake);  // an earlier wake is let go of outside the lock, with `wake`
            start_reading_locked();
        }
    }
    // Outside the lock: giving back may resume the reading of any body, this one too.
    if (given_back > 0) {
        budget_->give_back(given_back);
    }
    return taken;
}

void BodyWindow::close() {
    std::function<void()> dropped;  // let go of outside the lock: it may hold the taker's last reference
    std::size_t given_back = 0;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        chunks_.clear();
        if (budget_) {
            budgeted_ -= buffered_;
            given_back = buffered_;
        }
        buffered_ = 0;
        dropped = std::exchange(wake_, nullptr);
    }
    if (given_back > 0) {
        budget_->give_back(given_back);
    }
}

std::size_t BodyWindow::buffered() const {
    const std::lock_guard lock(mutex_);
    return buffered_;
}

void BodyWindow::start_reading_locked() {
    // While the budget has this body waiting, only a body with nothing left to give reads (a small
    // chunk): each piece taken would otherwise start a job that only waits again.
    if (reading_ || closed_ || error_ || unread_ == 0 || (waiting_for_budget_ && buffered_ > 0)) {
        return;
    }
    reading_ = true;
    platform::spawn_blocking([self = shared_from_this()] { self->read_ahead(); });
}

std::size_t BodyWindow::take_budget_locked() {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, unread_));
    const bool starved = buffered_ == 0;
    // A body that still has bytes to give waits for the others to give some back.
    auto retry = [weak = weak_from_this()] {
        if (const std::shared_ptr<BodyWindow> self = weak.lock()) {
            const std::lock_guard lock(self->mutex_);
            self->waiting_for_budget_ = false;
            self->start_reading_locked();
        }
    };
    if (budget_->take(chunk, false, starved ? std::function<void()>() : std::function<void()>(retry))) {
        budgeted_ += chunk;
        return chunk;
    }
    if (!starved) {
        waiting_for_budget_ = true;
        return 0;
    }
    const auto small = static_cast<std::size_t>(std::min<std::uint64_t>(STARVED_CHUNK, unread_));
    budget_->take(small, true, nullptr);
    budgeted_ += small;
    return small;
}

void BodyWindow::read_ahead() {
    for (;;) {
        std::size_t want = 0;
        {
            const std::lock_guard lock(mutex_);
            if (closed_ || error_ || unread_ == 0 || buffered_ >= READ_AHEAD_LIMIT) {
                reading_ = false;
                return;
            }
            want = take_budget_locked();
            if (want == 0) {
                reading_ = false;  // the budget calls back when there is room
                return;
            }
        }
        // Only this job reads the source, so it is read without the lock and the taker never waits.
        platform::ByteBuffer chunk;
        Result<std::size_t> got = failure("no memory for a chunk of " + std::to_string(want) + " bytes");
        try {
            chunk.resize(want);
            got = source_->read_next(chunk);
        } catch (const std::bad_alloc&) {
        }
        std::function<void()> wake;
        std::size_t given_back = 0;
        {
            const std::lock_guard lock(mutex_);
            if (!got) {
                error_ = got.error().message;
            } else if (*got < want) {
                error_ = "the body ended after " + std::to_string(size_ - unread_ + *got) + " of its " +
                         std::to_string(size_) + " bytes";
            } else if (!closed_) {
                chunks_.push_back(std::move(chunk));
                buffered_ += want;
                unread_ -= want;
            }
            if (error_ || closed_) {
                budgeted_ -= want;
                given_back = want;
            }
            wake = std::exchange(wake_, nullptr);
        }
        if (given_back > 0) {
            budget_->give_back(given_back);
        }
        if (wake) {
            wake();
        }
    }
}

}  // namespace tvl::shell
