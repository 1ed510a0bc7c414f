/*
 * Holds the table of Brotli-compressed files compiled into the program and decompresses one file
 * on request. get finds the entry whose path matches exactly and runs it through
 * brotli_decompress, which returns nothing on any decoder failure.
 */
#include "config/embedded_assets.hpp"

#include "fallback_page.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tvl::config {
namespace {

const EmbeddedAsset PROGRAM_ASSETS[] = {
    {"/index.html", embedded::fallback_page_br},
};

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    // The unique_ptr destroys the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    while (true) {
        // With no output buffer, the decoder keeps output internally; BrotliDecoderTakeOutput then
        // hands over whatever it holds.
        std::size_t available_out = 0;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t chunk = 0;
        const std::uint8_t* bytes = BrotliDecoderTakeOutput(decoder.get(), &chunk);
        output.insert(output.end(), bytes, bytes + chunk);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return output;
        }
        // All input is given at once, so "needs more input" means a truncated stream and counts as
        // failure.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // An error, or input that ends before the stream does.
            return std::nullopt;
        }
    }
}

}  // namespace

EmbeddedAssets EmbeddedAssets::build() { return EmbeddedAssets(PROGRAM_ASSETS); }

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    // Linear search by exact path; "index.html" without the leading slash is not found.
    const auto entry = std::ranges::find(entries_, path, &EmbeddedAsset::path);
    if (entry == entries_.end()) {
        return std::nullopt;
    }
    // Decompresses afresh on every call, returning a new vector each time.
    return brotli_decompress(entry->compressed);
}

}  // namespace tvl::config
