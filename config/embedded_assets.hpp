#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tvl::config {

// One file compiled into the program, Brotli-compressed.
struct EmbeddedAsset {
    std::string_view path;  // begins with "/"
    std::span<const std::uint8_t> compressed;
};

// The table of files compiled into the program. It only refers to constants of the program,
// so copying it is cheap and it owns nothing.
class EmbeddedAssets {
public:
    // The program's own table: the fallback page under "/index.html".
    static EmbeddedAssets build();

    explicit EmbeddedAssets(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    // The decompressed bytes of the file at exactly this path; nothing for any other path.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

    std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    std::span<const EmbeddedAsset> entries_;
};

}  // namespace tvl::config
