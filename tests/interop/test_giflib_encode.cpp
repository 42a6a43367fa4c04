// Our GIF-order streams read by giflib: each stream, wrapped in a GIF file
// (minimum code size 2 for 1- and 2-bit samples, the depth otherwise), goes
// through DGifSlurp and must give back exactly the pixels encoded, at every
// depth from 1 to 8 bits, from rows packed with and without row padding
// (one byte a pixel at 3, 5, 6, 7 and 8 bits), including images that clear
// the table several times.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "gif_codes.h"
#include "lzw_driver.h"
#include "memgif.h"
#include "rivurov.hpp"
#include "stream_checks.h"

using namespace rivurov_test;

namespace {

[[noreturn]] void Throw(const char *what, const char *cond) {
    throw std::runtime_error(std::string(what) + " (" + cond + ")");
}

// Palette indices of a width x height image below 2^bits.
std::vector<uint8_t> Indices(int width, int height, uint32_t bits, bool noisy, uint32_t seed) {
    std::mt19937 rng(seed);
    const unsigned mask = (1u << bits) - 1;
    std::vector<uint8_t> v;
    v.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned smooth = static_cast<unsigned>(x / 9 + (y / 6) * 3 + ((x * y) >> 7));
            v.push_back(static_cast<uint8_t>((noisy ? rng() : smooth) & mask));
        }
    return v;
}

struct Image {
    const char *name;
    int width, height;
    bool noisy;
};

// Noisy images fill the table fastest: several clear codes at every depth.
const Image kImages[] = {
    {"1x1", 1, 1, false},           {"7x3", 7, 3, true},           {"odd width, smooth", 333, 217, false},
    {"odd width, noisy", 333, 217, true}, {"wide, noisy", 1283, 61, true}, {"640x480 smooth", 640, 480, false},
};

TEST(GiflibReadsOurStreams, PixelsComeBackExactly) {
    for (uint32_t bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        for (const Image &im : kImages) {
            for (bool rows : {true, false}) {
                SCOPED_TRACE(testing::Message() << bits << "-bit, " << im.name << (rows ? ", rows" : ", no rows"));
                const std::vector<uint8_t> pixels = Indices(im.width, im.height, bits, im.noisy, bits * 31 + 7);
                // Without rows the pixels run on across bytes; one byte a
                // pixel rowPixels is not read at all.
                const uint16_t rowPixels = rows ? static_cast<uint16_t>(im.width) : 0;
                const Bytes data = PackSamples(pixels, bits, rowPixels);
                EncodeRun run;
                run.mode = LZW_MODE_GIF;
                run.bitsPerSample = bits;
                run.rowPixels = rowPixels;
                std::mt19937 rng(bits);
                const Bytes stream = CheckedEncodeRun(
                    data, run, [](std::size_t remaining) { return remaining < 4000 ? remaining : std::size_t{4000}; },
                    [&] { return std::size_t{1} + rng() % 3000; }, Throw);
                if (im.noisy && im.width * im.height > 10000) {
                    int clears = 0;
                    const int clear = bits == 1 ? 4 : 1 << bits;
                    for (const WidthCode &c : ScanGifCodes(stream, bits)) clears += c.code == clear;
                    EXPECT_GE(clears, bits >= 6 ? 3 : 2);
                }

                const int minCodeSize = bits < 2 ? 2 : static_cast<int>(bits);
                const Bytes file = WrapGif(im.width, im.height, static_cast<int>(bits), minCodeSize, stream);
                GifImage got;
                ASSERT_TRUE(GiflibReadGif(file, &got));
                EXPECT_EQ(got.width, im.width);
                EXPECT_EQ(got.height, im.height);
                ASSERT_EQ(got.indices.size(), pixels.size());
                EXPECT_TRUE(got.indices == pixels);
            }
        }
    }
}

// The C++ writer's path: indices to the bytes after an image descriptor
// (the smallest code size, the sub-blocks, the terminator), in a file that
// giflib reads back to the same indices.
TEST(GiflibReadsOurStreams, ImageDataFromIndices) {
    for (uint32_t bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        for (const Image &im : kImages) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << im.name);
            const std::vector<uint8_t> pixels = Indices(im.width, im.height, bits, im.noisy, bits * 13 + 1);
            const Bytes data = rivurov::encode_gif_image(pixels);
            // The frame of an empty stream ends with its code-size byte, its
            // terminator and the trailer: our image data goes in their place.
            Bytes file = WrapGif(im.width, im.height, static_cast<int>(bits), 2, {});
            file.resize(file.size() - 3);
            file.insert(file.end(), data.begin(), data.end());
            file.push_back(0x3B);
            GifImage got;
            ASSERT_TRUE(GiflibReadGif(file, &got));
            EXPECT_TRUE(got.indices == pixels);
        }
    }
}

}  // namespace
