// The strict reader of the settings file.
#include "app/gpu/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string choice = tvl::app::settings_choice(std::string_view(reinterpret_cast<const char*>(data), size));
    // Whatever it reads must survive being written and read back.
    if (tvl::app::settings_choice(tvl::app::encode_settings({choice})) != choice) {
        __builtin_trap();
    }
    return 0;
}
