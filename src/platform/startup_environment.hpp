#pragma once

#include <string>
#include <vector>

namespace tvl::platform {

// Keeps a copy of the environment as the process started with it ("NAME=value" entries), before
// anything changes it. Called first thing, while the process has one thread.
void keep_startup_environment();

// The kept environment; the present one when none was kept.
std::vector<std::string> startup_environment();

}  // namespace tvl::platform
