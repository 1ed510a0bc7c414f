#pragma once

#include "shell/body_window.hpp"

#include <memory>

typedef struct _GInputStream GInputStream;

namespace tvl::shell::gtk {

// Bodies up to this size reach WebKit in pieces of at most SMALL_PIECE bytes; larger ones in pieces
// as large as WebKit asks for.
inline constexpr std::uint64_t SMALL_PIECES_UP_TO = 64 * 1024 * 1024;
inline constexpr std::size_t SMALL_PIECE = 4000;

// The stream WebKit reads a scheme response's body from (a new reference, main thread only).
GInputStream* new_body_input_stream(std::shared_ptr<BodyWindow> window);

}  // namespace tvl::shell::gtk
