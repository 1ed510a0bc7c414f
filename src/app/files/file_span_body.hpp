#pragma once

#include "platform/read_only_file.hpp"
#include "shell/http.hpp"

#include <cstdint>

namespace tvl::app {

// `count` bytes of an open file from `start` on, as a body the window shell reads while it sends it.
class FileSpanBody : public shell::StreamedBody {
public:
    FileSpanBody(platform::ReadOnlyFile file, std::uint64_t start, std::uint64_t count)
        : file_(std::move(file)), next_(start), end_(start + count), count_(count) {}

    std::uint64_t size() const override { return count_; }
    shell::Result<std::size_t> read_next(std::span<std::uint8_t> out) override;

private:
    platform::ReadOnlyFile file_;
    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t count_;
};

}  // namespace tvl::app
