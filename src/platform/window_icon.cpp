#include "platform/window_icon.hpp"

#include "window_icon_images.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tvl::platform {

namespace {

// The size the system reports for icons at 96 dots per inch. The context is built before any
// display exists and before the process is made DPI-aware, so that is the size asked for.
constexpr int standard_icon_size = 32;

// Images and icons are kept to 4 GiB of pixels: the size fits every 32-bit byte count the
// platforms use for bitmaps, and no allocation is attempted for a size that cannot be real.
constexpr std::uint64_t max_image_bytes = std::numeric_limits<std::uint32_t>::max();

bool fits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width * height <= max_image_bytes / 4;
}

// libpng's simplified reader, freed on every path.
class PngReader {
public:
    explicit PngReader(std::span<const std::uint8_t> png) {
        image_.version = PNG_IMAGE_VERSION;
        ok_ = !png.empty() && png_image_begin_read_from_memory(&image_, png.data(), png.size()) != 0;
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() { png_image_free(&image_); }

    bool ok() const { return ok_; }
    std::uint32_t width() const { return image_.width; }
    std::uint32_t height() const { return image_.height; }

    std::optional<RgbaImage> read() {
        if (!ok_ || !fits(image_.width, image_.height)) {
            return std::nullopt;
        }
        image_.format = PNG_FORMAT_RGBA;
        RgbaImage out;
        out.width = image_.width;
        out.height = image_.height;
        out.pixels.resize(PNG_IMAGE_SIZE(image_));
        ok_ = png_image_finish_read(&image_, nullptr, out.pixels.data(), 0, nullptr) != 0;
        if (!ok_) {
            return std::nullopt;
        }
        return out;
    }

private:
    png_image image_{};
    bool ok_ = false;
};

// One source sample and its share in an output sample.
struct Tap {
    std::uint32_t index;
    float weight;
};

// For each of dst output samples along one axis, the source samples it is made of: the average
// over the area it covers when shrinking (so thin lines fade instead of vanishing), linear
// interpolation between the two nearest when growing.
std::vector<std::vector<Tap>> axis_taps(std::uint32_t src, std::uint32_t dst) {
    std::vector<std::vector<Tap>> taps(dst);
    const double scale = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        if (src > dst) {
            const double lo = i * scale;
            const double hi = (i + 1) * scale;
            const auto first = static_cast<std::uint32_t>(lo);
            const auto end = std::min(src, static_cast<std::uint32_t>(std::ceil(hi)));
            for (std::uint32_t j = first; j < end; ++j) {
                const double overlap = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
                if (overlap > 0.0) {
                    taps[i].push_back({j, static_cast<float>(overlap / scale)});
                }
            }
        } else {
            const double pos = std::clamp((i + 0.5) * scale - 0.5, 0.0, src - 1.0);
            const auto j0 = static_cast<std::uint32_t>(pos);
            const auto j1 = std::min(j0 + 1, src - 1);
            const auto f = static_cast<float>(pos - j0);
            taps[i].push_back({j0, 1.0f - f});
            if (f > 0.0f && j1 != j0) {
                taps[i].push_back({j1, f});
            }
        }
    }
    return taps;
}

// Resamples in premultiplied alpha, so the colour of transparent pixels never bleeds into
// the edges of the visible ones.
RgbaImage scale_image(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    const std::size_t src_pixels = static_cast<std::size_t>(src.width) * src.height;
    std::vector<float> premultiplied(src_pixels * 4);
    for (std::size_t p = 0; p < src_pixels; ++p) {
        const float alpha = src.pixels[p * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            premultiplied[p * 4 + c] = src.pixels[p * 4 + c] * alpha / 255.0f;
        }
        premultiplied[p * 4 + 3] = alpha;
    }

    const auto x_taps = axis_taps(src.width, width);
    std::vector<float> rows(static_cast<std::size_t>(src.height) * width * 4, 0.0f);
    for (std::size_t y = 0; y < src.height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            float* out = &rows[(y * width + x) * 4];
            for (const Tap& tap : x_taps[x]) {
                const float* in = &premultiplied[(y * src.width + tap.index) * 4];
                for (int c = 0; c < 4; ++c) {
                    out[c] += in[c] * tap.weight;
                }
            }
        }
    }

    const auto y_taps = axis_taps(src.height, height);
    RgbaImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::array<float, 4> sum{};
            for (const Tap& tap : y_taps[y]) {
                const float* in = &rows[(tap.index * width + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += in[c] * tap.weight;
                }
            }
            std::uint8_t* out = &result.pixels[(y * width + x) * 4];
            const long alpha = std::lround(std::clamp(sum[3], 0.0f, 255.0f));
            if (alpha == 0) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[c] * 255.0f / sum[3], 0.0f, 255.0f)));
            }
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return result;
}

}  // namespace

std::optional<RgbaImage> load_window_icon(int metric_width, int metric_height,
                                          std::span<const std::span<const std::uint8_t>> png_images) {
    const auto width = static_cast<std::uint32_t>(metric_width > 0 ? metric_width : standard_icon_size);
    const auto height = static_cast<std::uint32_t>(metric_height > 0 ? metric_height : standard_icon_size);
    if (!fits(width, height) || png_images.empty()) {
        return std::nullopt;
    }

    // Of the images that cover the size, the smallest, as it loses the least detail when
    // shrunk; when none covers it, the largest, as it needs the least enlargement.
    std::optional<std::size_t> smallest_covering;
    std::uint64_t smallest_area = 0;
    std::size_t largest = 0;
    std::uint64_t largest_area = 0;
    for (std::size_t i = 0; i < png_images.size(); ++i) {
        const PngReader header(png_images[i]);
        if (!header.ok()) {
            return std::nullopt;
        }
        const std::uint64_t area = static_cast<std::uint64_t>(header.width()) * header.height();
        if (header.width() >= width && header.height() >= height && (!smallest_covering || area < smallest_area)) {
            smallest_covering = i;
            smallest_area = area;
        }
        if (area > largest_area) {
            largest = i;
            largest_area = area;
        }
    }

    try {
        PngReader reader(png_images[smallest_covering.value_or(largest)]);
        auto image = reader.read();
        if (!image || (image->width == width && image->height == height)) {
            return image;
        }
        return scale_image(*image, width, height);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::span<const std::span<const std::uint8_t>> default_icon_images() {
    static const std::array<std::span<const std::uint8_t>, 10> images{
        embedded::icon_16,  embedded::icon_20, embedded::icon_24, embedded::icon_32,  embedded::icon_40,
        embedded::icon_48,  embedded::icon_64, embedded::icon_96, embedded::icon_128, embedded::icon_256,
    };
    return images;
}

std::optional<RgbaImage> load_default_window_icon() {
    return load_window_icon(standard_icon_size, standard_icon_size, default_icon_images());
}

}  // namespace tvl::platform
