/*
 * Tests load_window_icon, which picks one of several PNG images for a wanted size, decodes it to
 * RGBA and scales it to that size. It also tests the default icon built on the embedded images.
 * Helpers encode test PNGs in memory with libpng's simplified API and read single pixels out of an
 * RgbaImage. The cases cover the choice of size, pixel order, the scaling arithmetic, failure on
 * any bad input, and whether the default images match the icons folder.
 */
#include "platform/window_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace tvl::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// The first write call has a null buffer and only reports the needed size; the second writes. A
// row stride of 0 means rows packed at width*4 bytes.
Bytes encode_png(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr), 0) << image.message;
    Bytes out(size);
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr), 0) << image.message;
    out.resize(size);
    return out;
}

// Makes size*size pixels, all of one colour.
Bytes solid_png(std::uint32_t size, Rgba colour) {
    Bytes rgba;
    for (std::uint32_t i = 0; i < size * size; ++i) {
        rgba.insert(rgba.end(), colour.begin(), colour.end());
    }
    return encode_png(size, size, rgba);
}

Rgba pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Pixels are row-major at 4 bytes each; at() throws on an out-of-range index, so a wrong image
    // size fails the test instead of reading past the buffer.
    const auto* p = &image.pixels.at((static_cast<std::size_t>(y) * image.width + x) * 4);
    return {p[0], p[1], p[2], p[3]};
}

std::optional<RgbaImage> load_one(int width, int height, const Bytes& png) {
    const std::array<std::span<const std::uint8_t>, 1> images{png};
    return load_window_icon(width, height, images);
}

TEST(LoadWindowIcon, ResultHasTheMetricSizeWithNonPositiveMetricsReplacedBy32) {
    struct Case {
        int metric_width;
        int metric_height;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Each axis is replaced on its own, so 0 x 48 gives 32 x 48; positive sizes are kept exactly,
    // even odd ones like 300 x 20.
    const Case cases[] = {
        {0, 0, 32, 32},   {-1, -40, 32, 32}, {0, 48, 32, 48},    {48, -3, 48, 32},
        {36, 36, 36, 36}, {16, 16, 16, 16},  {256, 256, 256, 256}, {300, 20, 300, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.metric_width) + " x " + std::to_string(c.metric_height));
        const auto icon = load_window_icon(c.metric_width, c.metric_height, default_icon_images());
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->width, c.width);
        EXPECT_EQ(icon->height, c.height);
        ASSERT_EQ(icon->pixels.size(), std::size_t{c.width} * c.height * 4);
        // The artwork is a rounded square on a transparent ground, whatever the scale.
        EXPECT_EQ(pixel_at(*icon, 0, 0)[3], 0);
        EXPECT_EQ(pixel_at(*icon, c.width - 1, c.height - 1)[3], 0);
        EXPECT_EQ(pixel_at(*icon, c.width / 2, c.height / 2)[3], 255);
    }
}

TEST(LoadWindowIcon, PicksTheExactSizeElseTheSmallestLargerElseTheLargest) {
    const Rgba red{255, 0, 0, 255};
    const Rgba green{0, 255, 0, 255};
    const Rgba blue{0, 0, 255, 255};
    // Deliberately not in size order.
    const Bytes png64 = solid_png(64, blue);
    const Bytes png16 = solid_png(16, red);
    const Bytes png32 = solid_png(32, green);
    const std::array<std::span<const std::uint8_t>, 3> images{png64, png16, png32};

    struct Case {
        int width;
        int height;
        Rgba colour;
    };
    // 20 x 20 has no exact image and takes the next larger, 32 (green); 0 x 0 counts as 32; 8 x 40
    // needs both sides covered, so it takes 64 (blue); 100 x 100 and 65 x 10 exceed every image
    // and take the largest, 64.
    const Case cases[] = {
        {16, 16, red}, {32, 32, green}, {64, 64, blue}, {20, 20, green},
        {0, 0, green}, {8, 40, blue},   {100, 100, blue}, {65, 10, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto icon = load_window_icon(c.width, c.height, images);
        ASSERT_TRUE(icon.has_value());
        for (std::uint32_t y = 0; y < icon->height; ++y) {
            for (std::uint32_t x = 0; x < icon->width; ++x) {
                // Each source is a solid colour, so every pixel of the result shows which image
                // was chosen, whatever the scaling.
                ASSERT_EQ(pixel_at(*icon, x, y), c.colour) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(LoadWindowIcon, ExactSizeKeepsEveryPixelInRowOrderStartingWithTheTopLeftRed) {
    constexpr std::uint32_t width = 5;
    constexpr std::uint32_t height = 3;
    Bytes rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto i = static_cast<std::uint8_t>(y * width + x);
            // Every pixel gets different bytes from its index, so a swap, a flip or a channel
            // reorder shows; pixel 0 is C8 35 7A E1.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(0xC8 - i), static_cast<std::uint8_t>(0x35 + 7 * i),
                                     static_cast<std::uint8_t>(0x7A ^ i), static_cast<std::uint8_t>(0xE1 - 3 * i)});
        }
    }
    rgba.back() = 0;  // even a fully transparent pixel keeps its colour
    const auto icon = load_one(width, height, encode_png(width, height, rgba));
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, width);
    EXPECT_EQ(icon->height, height);
    ASSERT_FALSE(icon->pixels.empty());
    // The first byte is the red channel of the top-left pixel.
    EXPECT_EQ(icon->pixels[0], 0xC8);
    EXPECT_EQ(pixel_at(*icon, 0, 0), (Rgba{0xC8, 0x35, 0x7A, 0xE1}));
    EXPECT_EQ(icon->pixels, rgba);
}

TEST(LoadWindowIcon, ScalesWithAreaAverageDownAndLinearInterpolationUpInPremultipliedAlpha) {
    struct Case {
        const char* name;
        std::uint32_t source_width;
        std::uint32_t source_height;
        Bytes source;
        int width;
        int height;
        Bytes expected;
    };
    // k and w are the black and white channel values used to build the cases.
    const std::uint8_t k = 0;
    const std::uint8_t w = 255;
    // In "area", 255 / 9 = 28.3, which gives 28. In "linear", 0.25*255 = 63.75 gives 64, 0.75*255
    // = 191.25 gives 191, and the outer samples at -0.25 and 1.25 take the edge pixels. In "both
    // axes", the red and blue rows average to 127.5, which gives 128.
    const Case cases[] = {
        // Transparent pixels weigh nothing in the colour: red stays red, only the alpha halves.
        {"premultiplied", 2, 1, {255, 0, 0, 255, 0, 255, 0, 0}, 1, 1, {255, 0, 0, 128}},
        // The average of the whole area, not a sample at its middle: one white pixel in nine.
        {"area",
         3,
         3,
         {k, k, k, 255, k, k, k, 255, k, k, k, 255, k, k, k, 255, w, w, w, 255, k, k, k, 255, k, k, k, 255, k, k, k,
          255, k, k, k, 255},
         1,
         1,
         {28, 28, 28, 255}},
        // Sample centres at 0.25 and 0.75 between the two source pixels; the edges hold.
        {"linear",
         2,
         1,
         {k, k, k, 255, w, w, w, 255},
         4,
         1,
         {0, 0, 0, 255, 64, 64, 64, 255, 191, 191, 191, 255, 255, 255, 255, 255}},
        {"both axes",
         2,
         2,
         {w, 0, 0, 255, w, 0, 0, 255, 0, 0, w, 255, 0, 0, w, 255},
         3,
         1,
         {128, 0, 128, 255, 128, 0, 128, 255, 128, 0, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = load_one(c.width, c.height, encode_png(c.source_width, c.source_height, c.source));
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->pixels, c.expected);
    }
}

TEST(LoadWindowIcon, GivesNothingWhenAnyStepFails) {
    Bytes noisy;
    for (int i = 0; i < 64 * 64 * 4; ++i) {
        // The bytes vary from pixel to pixel with no simple pattern.
        noisy.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 13));
    }
    const Bytes good = encode_png(64, 64, noisy);
    // Only the first half of the encoded file is kept.
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes flipped = good;
    // One bit is flipped in the middle byte.
    flipped[flipped.size() / 2] ^= 0x40;
    const Bytes garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', 0, 1, 2, 3, 4, 5, 6};
    const Bytes empty;

    struct Case {
        const char* name;
        std::vector<const Bytes*> images;
        int width;
        int height;
    };
    // One bad image fails the whole call even beside a good one. INT_MAX squared overflows, and
    // 65536 * 16384 * 4 = 2^32 bytes, exactly 4 GiB, is refused too.
    const Case cases[] = {
        {"no image", {}, 32, 32},
        {"not a PNG", {&garbage}, 32, 32},
        {"empty stream", {&empty}, 32, 32},
        {"truncated", {&truncated}, 64, 64},
        {"damaged image data", {&flipped}, 64, 64},
        {"one bad image among good ones", {&good, &garbage}, 64, 64},
        {"size overflows", {&good}, INT_MAX, INT_MAX},
        {"size beyond 4 GiB of pixels", {&good}, 65536, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::span<const std::uint8_t>> images;
        for (const Bytes* image : c.images) {
            images.emplace_back(*image);
        }
        EXPECT_FALSE(load_window_icon(c.width, c.height, images).has_value());
    }
    // The undamaged source loads, so every failure above comes from the damage or the size.
    EXPECT_TRUE(load_one(64, 64, good).has_value()) << "the undamaged image must load";
}

TEST(DefaultWindowIcon, IsThe32PixelImageOfTheIconsFolderUnscaled) {
    const auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->pixels.size(), std::size_t{32 * 32 * 4});

    // TVL_SOURCE_DIR is a compile-time string naming the source tree.
    std::ifstream file(TVL_SOURCE_DIR "/icons/32x32.png", std::ios::binary);
    ASSERT_TRUE(file) << "cannot open icons/32x32.png";
    const Bytes png{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE gives the buffer size for the RGBA format set just before, 32 * 32 * 4 bytes
    // here; the byte-for-byte comparison then shows the default icon is neither scaled nor
    // recoloured.
    Bytes expected(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(icon->pixels, expected);
}

TEST(DefaultWindowIcon, EmbedsTheTenImagesSmallestFirst) {
    // The expected sizes run in ascending order.
    const std::uint32_t sizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    const auto images = default_icon_images();
    ASSERT_EQ(images.size(), std::size(sizes));
    for (std::size_t i = 0; i < images.size(); ++i) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_memory(&image, images[i].data(), images[i].size()), 0) << i;
        EXPECT_EQ(image.width, sizes[i]);
        EXPECT_EQ(image.height, sizes[i]);
        // finish_read is never called here, so png_image_free releases what begin_read allocated.
        png_image_free(&image);
    }
}

}  // namespace
}  // namespace tvl::platform
