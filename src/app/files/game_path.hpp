#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// The path of a request URI: from after the authority up to the query or fragment; "/" when that
// is empty. A URI that begins with "/" is taken as a path already.
std::string_view request_uri_path(std::string_view uri);

// Every "%" followed by two hexadecimal digits becomes the byte they give; any other "%" and every
// "+" stay as they are. The bytes are then read as UTF-8, each invalid sequence (each maximal
// subpart of one) becoming U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The file a request URI names inside the game folder, as its path components (the last is the
// file name), or nothing when the path is forbidden. Leading "/" are removed and "index.html" is
// added to an empty path or one that ends in "/". Both "/" and "\" separate components; empty ones
// and "." after the first are dropped. Forbidden: a path that starts with a drive ("C:") or a
// separator (as network and device paths do), starts with a "." component, or has a ".."
// component anywhere.
std::optional<std::vector<std::string>> game_path_components(std::string_view uri);

}  // namespace tvl::app
