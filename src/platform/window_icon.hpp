#pragma once

#include "platform/rgba_image.hpp"

#include <optional>

namespace tvl::platform {

// The program's icon at the system's icon size, picked from the icon images compiled into the
// executable and scaled when none has that size; nothing when any step fails.
std::optional<RgbaImage> load_default_window_icon();

}  // namespace tvl::platform
