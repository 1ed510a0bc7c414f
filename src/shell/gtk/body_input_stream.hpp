#pragma once

#include "shell/body_window.hpp"
#include "shell/read_pacer.hpp"

#include <memory>

typedef struct _GInputStream GInputStream;

namespace tvl::shell::gtk {

// Bodies reach WebKit in pieces of at most this many bytes, whatever their size.
inline constexpr std::size_t PIECE_SIZE = 4000;

// The stream WebKit reads a scheme response's body from (a new reference, main thread only). With a
// pacer, the body is handed over only as fast as the page's process takes it.
GInputStream* new_body_input_stream(std::shared_ptr<BodyWindow> window, std::shared_ptr<ReadPacer> pacer);

}  // namespace tvl::shell::gtk
