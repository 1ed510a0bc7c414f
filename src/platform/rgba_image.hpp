#pragma once

#include <cstdint>
#include <vector>

namespace tvl::platform {

// An image as red, green, blue and alpha bytes, rows from top to bottom, no gap between rows.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace tvl::platform
