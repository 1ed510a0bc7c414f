#pragma once

#include "platform/rgba_image.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tvl::platform {

// The program's icon at the system's icon size, picked from the icon images compiled into the
// executable and scaled when none has that size; nothing when any step fails.
std::optional<RgbaImage> load_default_window_icon();

// The icon images compiled into the executable, PNG streams from 16 x 16 to 256 x 256, smallest first.
std::span<const std::span<const std::uint8_t>> default_icon_images();

// The icon of metric_width x metric_height pixels (each 0 or negative one replaced by 32) made from
// the best fitting of the PNG images: one of exactly that size, else the smallest larger one, else the
// largest; scaled to the size when it differs. Nothing when the list is empty, an image does not
// decode, or the size does not fit in memory.
std::optional<RgbaImage> load_window_icon(int metric_width, int metric_height,
                                          std::span<const std::span<const std::uint8_t>> png_images);

}  // namespace tvl::platform
