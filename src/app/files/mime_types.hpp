#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace tvl::app {

// The content types the game file server knows, by file extension in ASCII lower case.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 28> MIME_TYPES{{
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml; charset=utf-8"},
    {"glb", "model/gltf-binary"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"gltf", "model/gltf+json"},
    {"webp", "image/webp"},
    {"jpeg", "image/jpeg"},
    {"ktx2", "image/ktx2"},
    {"woff", "font/woff"},
    {"opus", "audio/ogg"},
    {"webm", "audio/webm"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
}};

// The type of anything else: no extension, an unknown one, or one that is not valid UTF-8.
inline constexpr std::string_view DEFAULT_MIME_TYPE = "application/octet-stream";

// The content type for a file name: the text after its last "." (none for a name that begins with
// its only "."), in ASCII lower case, looked up in MIME_TYPES; DEFAULT_MIME_TYPE otherwise.
std::string_view mime_type_for_name(std::string_view file_name);

}  // namespace tvl::app
