#pragma once

#include "config/context.hpp"
#include "config/embedded_assets.hpp"

#include <cstddef>
#include <functional>

namespace tvl::app {

inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// The whole work of the context thread: builds the application context from the embedded files.
config::Context context_closure(config::EmbeddedAssets assets);

using ContextBuilder = std::function<config::Context(config::EmbeddedAssets)>;

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. When the thread
// cannot start or the build fails, writes one line to standard error and ends the process with 101.
config::Context build_context_on_thread(config::EmbeddedAssets assets, const ContextBuilder& builder = context_closure);

}  // namespace tvl::app
