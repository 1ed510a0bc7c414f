#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvl::shell {

// The name a download is saved under when the page suggests none that can be used.
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "download";
// Saved names stay this many bytes short of the usual file-name limit of 255, so that a number fits.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES = 240;
// How many numbered names ("save (1).json" ...) are tried after the plain one is taken.
inline constexpr int MAX_DOWNLOAD_NAME_NUMBER = 999;

// The page's suggested name made a plain file name of one folder: path separators and control
// characters become "_", leading dots and spaces go (no ".." and no hidden file), trailing dots and
// spaces too, and a name too long is cut before its extension on a character boundary. A name that
// is left empty becomes FALLBACK_DOWNLOAD_NAME.
std::string safe_download_name(std::string_view suggested);

// The name itself for number 0, else "stem (number).ext": the names a save tries in turn while the
// ones before are taken.
std::string numbered_download_name(std::string_view name, int number);

}  // namespace tvl::shell
