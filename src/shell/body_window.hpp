#pragma once

#include "platform/byte_buffer.hpp"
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
// chunks while less than READ_AHEAD_LIMIT waits to be taken, so a body of any size holds a bounded
// amount of memory, and the taker never waits for the disk: it is told to come back instead.
class BodyWindow : public std::enable_shared_from_this<BodyWindow> {
public:
    static constexpr std::size_t READ_AHEAD_LIMIT = 4 * 1024 * 1024;
    static constexpr std::size_t READ_CHUNK = 512 * 1024;

    static std::shared_ptr<BodyWindow> whole(platform::ByteBuffer body);
    static std::shared_ptr<BodyWindow> streamed(std::shared_ptr<StreamedBody> body);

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
    BodyWindow(std::uint64_t size, std::shared_ptr<StreamedBody> source);

    void start_reading_locked();
    void read_ahead();

    const std::uint64_t size_;
    const std::shared_ptr<StreamedBody> source_;

    mutable std::mutex mutex_;
    std::deque<platform::ByteBuffer> chunks_;
    std::size_t front_offset_ = 0;     // bytes of chunks_.front() already taken
    std::size_t buffered_ = 0;         // bytes in chunks_ not yet taken
    std::uint64_t unread_ = 0;         // bytes of the body not yet read from the source
    bool reading_ = false;             // a read-ahead job is queued or running
    bool closed_ = false;
    std::optional<std::string> error_;
    std::function<void()> wake_;
};

}  // namespace tvl::shell
