#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell::gtk {

// A script for the top frame's main world that makes the body methods of `Response` that take a body
// whole (`arrayBuffer`, `blob`, `bytes`, `json`, `text`) read a response of one of these schemes
// through its stream. The engine hands the page a private scheme's body in pieces of at most 8 KiB and
// keeps a body taken whole as a list of them that it copies on every piece it adds: the cost grows with
// the square of the body's size (a 300 MiB body took over a minute). Read through the stream, each
// piece is let go as it comes; the bytes are then joined once and handed to the engine's own method on
// a response of one piece, so that types, decoding and errors stay the engine's.
std::string whole_body_script(const std::vector<std::string_view>& schemes);

}  // namespace tvl::shell::gtk
