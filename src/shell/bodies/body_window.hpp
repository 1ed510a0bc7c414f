#pragma once

#include "platform/byte_buffer.hpp"
#include "shell/bodies/read_ahead_budget.hpp"
#include "shell/http.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tvl::shell {

// The bytes of one response body on their way to the browser view: the whole body, or the part of a
// streamed body that the blocking pool has read ahead of the reader. A streamed body is read in
// chunks while less than READ_AHEAD_LIMIT waits to be taken and the bodies' shared budget allows, so
// any number of bodies of any size hold a bounded amount of memory, and the taker never waits for the
// disk: it is told to come back instead. A body with nothing left to take may always read a
// STARVED_CHUNK, so that every taker gets on whatever the other bodies hold.
class BodyWindow : public std::enable_shared_from_this<BodyWindow> {
public:
    static constexpr std::size_t READ_AHEAD_LIMIT = 4 * 1024 * 1024;
    static constexpr std::size_t READ_CHUNK = 256 * 1024;
    static constexpr std::size_t STARVED_CHUNK = 64 * 1024;

    static std::shared_ptr<BodyWindow> whole(platform::ByteBuffer body);
    static std::shared_ptr<BodyWindow> streamed(
        std::shared_ptr<StreamedBody> body,
        std::shared_ptr<ReadAheadBudget> budget = ReadAheadBudget::process_wide());

    ~BodyWindow();

    // The size of the whole body.
    std::uint64_t size() const { return size_; }

    struct Taken {
        enum class State { bytes, end, waiting, failed };
        State state = State::waiting;
        std::size_t count = 0;  // for `bytes`
        std::string error;      // for `failed`
    };

    // Copies the next bytes, up to `out.size()`, into `out`. When none are read yet the answer is
    // `waiting`, and `wake` is called once, on a pool thread, as soon as a new call would give bytes,
    // the end or the failure. Never blocks on the disk.
    Taken take(std::span<std::uint8_t> out, std::function<void()> wake);

    // The taker is gone: reading ahead stops and what was read is let go.
    void close();

    // How many bytes are read and not yet taken (for tests of the bound).
    std::size_t buffered() const;

private:
    BodyWindow(std::uint64_t size, std::shared_ptr<StreamedBody> source, std::shared_ptr<ReadAheadBudget> budget);

    void start_reading_locked();
    void read_ahead();
    // How much the next chunk may be, taken from the budget; 0 when reading has to wait for it.
    std::size_t take_budget_locked();

    const std::uint64_t size_;
    const std::shared_ptr<StreamedBody> source_;
    const std::shared_ptr<ReadAheadBudget> budget_;  // null for a whole body

    mutable std::mutex mutex_;
    std::deque<platform::ByteBuffer> chunks_;
    std::size_t front_offset_ = 0;     // bytes of chunks_.front() already taken
    std::size_t buffered_ = 0;         // bytes in chunks_ not yet taken
    std::size_t budgeted_ = 0;         // bytes of the budget held: buffered_ and a chunk being read
    std::uint64_t unread_ = 0;         // bytes of the body not yet read from the source
    bool reading_ = false;             // a read-ahead job is queued or running
    bool waiting_for_budget_ = false;  // the budget calls back when there is room for a chunk
    bool closed_ = false;
    std::optional<std::string> error_;
    std::function<void()> wake_;
};

}  // namespace tvl::shell
