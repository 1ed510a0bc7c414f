/*
 * Holds one response body for its taker. A whole body is one chunk from the start; a streamed body
 * is filled by a single blocking-pool job while fewer than READ_AHEAD_LIMIT bytes wait. With
 * nothing buffered, take keeps the wake and starts that job, which calls the wake after its next
 * chunk or failure.
 */
#include "shell/body_window.hpp"

#include "platform/async_runtime.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tvl::shell {

BodyWindow::BodyWindow(std::uint64_t size, std::shared_ptr<StreamedBody> source)
    : size_(size), source_(std::move(source)) {}

std::shared_ptr<BodyWindow> BodyWindow::whole(platform::ByteBuffer body) {
    std::shared_ptr<BodyWindow> window(new BodyWindow(body.size(), nullptr));
    // A whole body has no source and unread_ 0, so once its bytes are taken take answers end, and
    // no read ever starts.
    window->buffered_ = body.size();
    if (!body.empty()) {
        window->chunks_.push_back(std::move(body));
    }
    return window;
}

std::shared_ptr<BodyWindow> BodyWindow::streamed(std::shared_ptr<StreamedBody> body) {
    const std::uint64_t size = body->size();
    std::shared_ptr<BodyWindow> window(new BodyWindow(size, std::move(body)));
    window->unread_ = size;
    return window;
}

BodyWindow::Taken BodyWindow::take(std::span<std::uint8_t> out, std::function<void()> wake) {
    const std::lock_guard lock(mutex_);
    if (buffered_ > 0) {
        std::size_t count = 0;
        while (count < out.size() && !chunks_.empty()) {
            const platform::ByteBuffer& front = chunks_.front();
            // At most the rest of the front chunk: with 100 bytes asked and 30 left in front, 30
            // are copied, the chunk is popped, and the loop goes on.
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
        // Reading resumes once half the window is free, so that a job reads several chunks at once.
        if (buffered_ <= READ_AHEAD_LIMIT / 2) {
            start_reading_locked();
        }
        return {Taken::State::bytes, count, {}};
    }
    if (error_) {
        return {Taken::State::failed, 0, *error_};
    }
    if (unread_ == 0) {
        return {Taken::State::end, 0, {}};
    }
    std::swap(wake_, wake);  // an earlier wake is let go of by the caller, outside the lock
    start_reading_locked();
    return {Taken::State::waiting, 0, {}};
}

void BodyWindow::close() {
    std::function<void()> dropped;  // let go of outside the lock: it may hold the taker's last reference
    // The lock is declared after `dropped`, so it is released first and the old wake is destroyed
    // unlocked.
    const std::lock_guard lock(mutex_);
    closed_ = true;
    chunks_.clear();
    buffered_ = 0;
    dropped = std::exchange(wake_, nullptr);
}

std::size_t BodyWindow::buffered() const {
    const std::lock_guard lock(mutex_);
    return buffered_;
}

void BodyWindow::start_reading_locked() {
    if (reading_ || closed_ || error_ || unread_ == 0) {
        return;
    }
    reading_ = true;
    platform::spawn_blocking([self = shared_from_this()] { self->read_ahead(); });
}

void BodyWindow::read_ahead() {
    for (;;) {
        std::size_t want = 0;
        {
            const std::lock_guard lock(mutex_);
            // The job stops once READ_AHEAD_LIMIT is buffered; take restarts it when buffered_
            // falls to half.
            if (closed_ || error_ || unread_ == 0 || buffered_ >= READ_AHEAD_LIMIT) {
                reading_ = false;
                return;
            }
            // The last chunk shrinks to what is still unread: with 100 KiB left, want is 100 KiB.
            want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, unread_));
        }
        // Only this job reads the source, so it is read without the lock and the taker never waits.
        platform::ByteBuffer chunk;
        // Preset to a failure so that a bad_alloc from resize or read_next leaves got failed.
        Result<std::size_t> got = failure("no memory for a chunk of " + std::to_string(want) + " bytes");
        try {
            chunk.resize(want);
            got = source_->read_next(chunk);
        } catch (const std::bad_alloc&) {
        }
        std::function<void()> wake;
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
            // The wake is taken after every chunk, failure or close, so it is called at most once,
            // and it is called without holding the mutex.
            wake = std::exchange(wake_, nullptr);
        }
        if (wake) {
            wake();
        }
    }
}

}  // namespace tvl::shell
