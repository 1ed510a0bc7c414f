#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell::gtk {

// One script for the main world of every frame: for a document of one of these schemes, large
// response bodies of these schemes are read through their streams: by `Response`'s body methods
// (whole_body.js), as they come when the page does not read them at once (fetch_body.js), and by
// XMLHttpRequest (xhr_body.js), with what they share from own_bodies.js. A document of any other
// scheme is left as it is.
std::string own_body_script(const std::vector<std::string_view>& schemes);

}  // namespace tvl::shell::gtk
