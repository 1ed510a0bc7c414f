#pragma once

#include "app/gpu/adapter_decision.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace tvl::app {

// The setup hook: decides the game folder and the page, logs the start line for the adapter decided
// at start, registers AppState, waits for the browser data folder and opens the window. An error when
// a per-user folder cannot be resolved or the window's address does not parse; does not return when
// every window attempt fails.
shell::Result<void> setup(shell::App& app, const AdapterDecision& adapter);

}  // namespace tvl::app
