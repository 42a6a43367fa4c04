// GIF files written by giflib, decoded by us: the image's LZW data (its
// sub-blocks joined) decodes in mode 1 to exactly the indices that giflib's
// own DGifSlurp reads back, one byte per pixel at 3, 5, 6, 7 and 8 bits and
// at 1, 2 and 4 bits packed with rowPixels = width, whatever the input
// pieces and output buffers. giflib is used through its public calls only.
//
// giflib codes a 2- and a 4-colour image with a minimum code size of 2 (our
// depths 1 and 2), and 2^n colours for n from 3 to 8 with n. It clears the table
// itself when it fills; the larger images here make it do so many times.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <random>
#include <string>

#include "gif_reference.h"
#include "lzw_driver.h"
#include "memgif.h"
#include "rivurov.hpp"

using namespace rivurov_test;

namespace {

enum class Content { kNoise, kBlocks, kPage, kGradient, kUniform };

struct Shape {
    const char *name;
    int width, height, colorBits;
    bool interlace;
    Content content;
    uint32_t seed;
    int minClears;  // clear codes giflib must have written (the leading one included)
};

std::vector<uint8_t> MakeIndices(const Shape &s) {
    std::mt19937 rng(s.seed);
    const unsigned colours = 1u << s.colorBits;
    std::vector<uint8_t> px(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            unsigned v = 0;
            switch (s.content) {
            case Content::kNoise: v = static_cast<unsigned>(rng()); break;
            case Content::kBlocks: v = static_cast<unsigned>((x / 11) * 3 + (y / 7) * 5) + (rng() % 9 == 0 ? 1 : 0); break;
            case Content::kPage: v = rng() % 23 == 0 || (y % 17 < 2 && x % 40 < 30) ? 1 : 0; break;
            case Content::kGradient: v = static_cast<unsigned>(x + y) * colours / static_cast<unsigned>(s.width + s.height); break;
            case Content::kUniform: v = colours - 1; break;
            }
            px[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(v % colours);
        }
    }
    return px;
}

const Shape kShapes[] = {
    {"2 colours, page", 1203, 901, 1, false, Content::kPage, 1, 8},
    {"2 colours, noise", 640, 480, 1, false, Content::kNoise, 2, 8},
    {"2 colours, interlaced", 333, 219, 1, true, Content::kPage, 3, 1},
    {"4 colours, blocks", 517, 383, 2, false, Content::kBlocks, 4, 4},
    {"4 colours, noise", 800, 600, 2, false, Content::kNoise, 5, 20},
    {"16 colours, gradient", 1024, 768, 4, false, Content::kGradient, 6, 1},
    {"16 colours, noise", 391, 1080, 4, false, Content::kNoise, 7, 40},
    {"16 colours, interlaced", 641, 513, 4, true, Content::kBlocks, 8, 5},
    {"256 colours, noise", 640, 400, 8, false, Content::kNoise, 9, 60},
    {"256 colours, blocks, interlaced", 777, 555, 8, true, Content::kBlocks, 10, 10},
    {"256 colours, uniform", 1000, 1000, 8, false, Content::kUniform, 11, 1},
    {"1x1, 2 colours", 1, 1, 1, false, Content::kUniform, 12, 1},
    {"3x1, 4 colours", 3, 1, 2, false, Content::kNoise, 13, 1},
    {"5x3, 16 colours", 5, 3, 4, false, Content::kNoise, 14, 1},
    {"1x7, 256 colours", 1, 7, 8, true, Content::kNoise, 15, 1},
    {"8 colours, gradient", 600, 400, 3, false, Content::kGradient, 16, 1},
    {"8 colours, noise", 500, 300, 3, false, Content::kNoise, 17, 10},
    {"32 colours, blocks, interlaced", 513, 387, 5, true, Content::kBlocks, 18, 4},
    {"32 colours, noise", 400, 300, 5, false, Content::kNoise, 19, 15},
    {"64 colours, noise", 401, 299, 6, false, Content::kNoise, 20, 20},
    {"64 colours, uniform", 700, 700, 6, false, Content::kUniform, 21, 1},
    {"128 colours, noise", 640, 333, 7, false, Content::kNoise, 22, 40},
    {"128 colours, gradient", 1023, 257, 7, true, Content::kGradient, 23, 1},
    {"2x2, 8 colours", 2, 2, 3, false, Content::kNoise, 24, 1},
    {"3x1, 128 colours", 3, 1, 7, false, Content::kNoise, 25, 1},
};

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

std::string TestName(const testing::TestParamInfo<Shape> &info) {
    std::string n = info.param.name;
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

GifImage ShapeImage(const Shape &sh) {
    GifImage im;
    im.width = sh.width;
    im.height = sh.height;
    im.colorBits = sh.colorBits;
    im.interlace = sh.interlace;
    im.indices = MakeIndices(sh);
    return im;
}

class GiflibFile : public ::testing::TestWithParam<Shape> {};

TEST_P(GiflibFile, DecodesToTheIndicesGiflibReads) {
    const Shape &sh = GetParam();
    const GifImage im = ShapeImage(sh);
    const Bytes file = GiflibWriteGif(im);

    GifImage back;
    ASSERT_TRUE(GiflibReadGif(file, &back));
    ASSERT_EQ(back.interlace, sh.interlace);
    ASSERT_EQ(back.indices.size(), im.indices.size());
    ASSERT_TRUE(back.indices == im.indices) << "giflib does not read back what it wrote";

    GifLzw lzw;
    ASSERT_TRUE(ExtractLzw(file, &lzw));
    const uint32_t bps = static_cast<uint32_t>(sh.colorBits);
    ASSERT_EQ(lzw.minCodeSize, sh.colorBits == 1 ? 2 : sh.colorBits);
    const GifDecoded scan = GifDecodeReference(bps, lzw.stream);
    ASSERT_EQ(scan.end, GifEnd::kEndCode);
    EXPECT_GE(scan.clears, sh.minClears) << "the image does not make giflib clear its table often enough";

    DecodeSetup setup;
    setup.mode = LZW_MODE_GIF;
    setup.bitsPerSample = bps;
    setup.rowPixels = GifPacked(bps) ? static_cast<uint16_t>(sh.width) : 0;
    const Bytes want = PackPixelsReference(bps, back.indices, setup.rowPixels).bytes;
    if (GifPacked(bps)) {
        ASSERT_EQ(want.size(), static_cast<std::size_t>((sh.width * sh.colorBits + 7) / 8) * sh.height);
    }

    struct Plan {
        const char *name;
        Cuts in;
        std::size_t out;
        bool outRandom;
        bool move;
    };
    std::vector<Plan> plans = {
        {"pieces of 65535, output 65535", Cuts::Whole(), 65535, false, false},
        {"random pieces, random output", Cuts::Random(3000, sh.seed), 5000, true, true},
        {"pieces of 255, output 4097", Cuts::Fixed(255), 4097, false, false},
    };
    if (lzw.stream.size() < 40000) {
        plans.push_back({"1-byte pieces, 3-byte output", Cuts::Fixed(1), 3, false, true});
        plans.push_back({"small random pieces and output", Cuts::Random(7, sh.seed + 1), 11, true, true});
    }
    for (const Plan &p : plans) {
        const DecodeOutcome o = DecodeStream(setup, lzw.stream, p.in, p.out, p.outRandom, p.move);
        EXPECT_EQ(o.result, LZW_END_OF_DATA) << p.name;
        ASSERT_EQ(o.out.size(), want.size()) << p.name;
        EXPECT_TRUE(o.out == want) << p.name;
    }
}

// Where the first image's data (its minimum-code-size byte) begins in a
// file giflib wrote: after the header, the screen descriptor and its
// palette, any extensions, the image descriptor and its palette.
std::size_t ImageDataOffset(const Bytes &f) {
    std::size_t p = 13;
    if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
    while (f[p] == 0x21) {
        p += 2;
        while (f[p] != 0) p += f[p] + 1u;
        ++p;
    }
    const uint8_t flags = f[p + 9];
    p += 10;
    if (flags & 0x80) p += 3u << ((flags & 7) + 1);
    return p;
}

// The C++ reader's path: from the bytes after the image descriptor to the
// indices giflib reads back, in one call, with and without the pixel
// count, and a piece at a time from the same bytes re-framed in
// sub-blocks of every length; consumed() ends at the block terminator.
TEST_P(GiflibFile, ImageDataToIndicesInOneCall) {
    const Shape &sh = GetParam();
    const GifImage im = ShapeImage(sh);
    const Bytes file = GiflibWriteGif(im);
    const std::size_t at = ImageDataOffset(file);
    const rivurov::ByteView rest = rivurov::ByteView(file).subspan(at);
    const std::size_t pixels = im.indices.size();
    std::size_t used = 0;
    EXPECT_TRUE(rivurov::decode_gif_image(rest, pixels, &used) == im.indices);
    EXPECT_EQ(file[at + used], 0x3B) << "not at the trailer";
    used = 0;
    EXPECT_TRUE(rivurov::decode_gif_image(rest, rivurov::unknown_size, &used) == im.indices);
    EXPECT_EQ(file[at + used], 0x3B);

    std::size_t streamEnd = 0;
    const Bytes stream = rivurov::gif_unblock(rest.subspan(1), &streamEnd);
    Bytes odd{rest[0]};
    for (std::size_t pos = 0, len = sh.seed % 255 + 1; pos < stream.size(); pos += len, len = len % 255 + 1) {
        const std::size_t k = std::min(len, stream.size() - pos);
        odd.push_back(static_cast<uint8_t>(k));
        odd.insert(odd.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                   stream.begin() + static_cast<std::ptrdiff_t>(pos + k));
    }
    odd.push_back(0);
    odd.push_back(0x3B);
    rivurov::GifImageDecoder g;
    Bytes got, out(777);
    std::size_t pos = 0;
    std::mt19937 rng(sh.seed);
    while (!g.finished()) {
        const rivurov::ByteView in = rivurov::ByteView(odd).subspan(pos, 1 + rng() % 600);
        const rivurov::Progress p = g.decode(in, rivurov::MutableByteView(out).subspan(0, 1 + rng() % 777), false);
        pos += p.consumed;
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
    }
    EXPECT_TRUE(got == im.indices);
    EXPECT_EQ(pos, odd.size() - 1);
    EXPECT_EQ(g.code_size(), static_cast<unsigned>(sh.colorBits == 1 ? 2 : sh.colorBits));
}

INSTANTIATE_TEST_SUITE_P(Images, GiflibFile, ::testing::ValuesIn(kShapes), TestName);

// GIF files of two other writers, kept in tests/interop/data: ImageMagick
// 6.9 (convert ... -colors N, an animation whose frames have local palettes
// of 16, 8 and 128 colours after a global one of 64, an interlaced image)
// and Go 1.19's image/gif (palettes of 5, 20, 50 and 100 colours, and an
// animation with local palettes of 64, 16, 32, 8 and 128). Every image of
// each file, from the bytes after its descriptor, decodes in one call to
// the indices giflib reads, and the file goes on after its terminator.
TEST(OtherWriters, EveryImageAsGiflibReadsIt) {
    const char *files[] = {
        "go-5-colours.gif",           "go-20-colours.gif",
        "go-50-colours.gif",          "go-100-colours.gif",
        "go-animation-local-palettes.gif", "imagemagick-5-colours.gif",
        "imagemagick-8-colours.gif",  "imagemagick-32-colours.gif",
        "imagemagick-64-colours.gif", "imagemagick-128-colours.gif",
        "imagemagick-animation-local-palettes.gif", "imagemagick-interlaced.gif",
    };
    std::set<int> codeSizes;
    for (const char *name : files) {
        SCOPED_TRACE(name);
        std::ifstream f(std::string(RIVUROV_INTEROP_DATA) + "/" + name, std::ios::binary);
        ASSERT_TRUE(f.good());
        const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<GifImage> theirs;
        ASSERT_TRUE(GiflibReadAllGif(file, &theirs));
        // Walk the blocks: extensions, then image descriptors (with their
        // local palettes) and their data, up to the trailer.
        std::size_t p = 13, image = 0;
        if (file[10] & 0x80) p += 3u << ((file[10] & 7) + 1);
        while (file.at(p) != 0x3B) {
            if (file[p] == 0x21) {
                p += 2;
                while (file.at(p) != 0) p += file[p] + 1u;
                ++p;
                continue;
            }
            ASSERT_EQ(file[p], 0x2C);
            const uint8_t flags = file.at(p + 9);
            p += 10;
            if (flags & 0x80) p += 3u << ((flags & 7) + 1);
            ASSERT_LT(image, theirs.size());
            const GifImage &im = theirs[image++];
            codeSizes.insert(file.at(p));
            std::size_t used = 0;
            const Bytes ours = rivurov::decode_gif_image(rivurov::ByteView(file).subspan(p),
                                                         static_cast<std::size_t>(im.width * im.height), &used);
            EXPECT_TRUE(ours == im.indices) << "image " << image;
            EXPECT_TRUE(rivurov::decode_gif_image(rivurov::ByteView(file).subspan(p)) == im.indices) << "image " << image;
            p += used;
        }
        EXPECT_EQ(image, theirs.size());
    }
    for (int size : {2, 3, 4, 5, 6, 7}) EXPECT_EQ(codeSizes.count(size), 1u) << size;
}

// The packed output, unpacked by hand, is the indices giflib was given, and
// the places after each row's last pixel are 0.
TEST(GiflibPacked, UnpacksToTheIndicesWithZeroPadding) {
    for (const Shape &sh : kShapes) {
        if (!GifPacked(static_cast<uint32_t>(sh.colorBits))) continue;
        GifImage im;
        im.width = sh.width;
        im.height = sh.height;
        im.colorBits = sh.colorBits;
        im.interlace = sh.interlace;
        im.indices = MakeIndices(sh);
        GifLzw lzw;
        ASSERT_TRUE(ExtractLzw(GiflibWriteGif(im), &lzw));
        DecodeSetup setup;
        setup.mode = LZW_MODE_GIF;
        setup.bitsPerSample = static_cast<uint32_t>(sh.colorBits);
        setup.rowPixels = static_cast<uint16_t>(sh.width);
        const DecodeOutcome o = DecodeStream(setup, lzw.stream, Cuts::Whole(), 65535);
        ASSERT_EQ(o.result, LZW_END_OF_DATA) << sh.name;
        // Unpack: rows of whole bytes, pixels from the most significant bits.
        const int d = sh.colorBits;
        const std::size_t rowBytes = static_cast<std::size_t>((sh.width * d + 7) / 8);
        ASSERT_EQ(o.out.size(), rowBytes * static_cast<std::size_t>(sh.height)) << sh.name;
        std::vector<uint8_t> got;
        for (int y = 0; y < sh.height; ++y) {
            for (int x = 0; x < sh.width; ++x) {
                const uint8_t byte = o.out[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x * d / 8)];
                const int shift = 8 - d - (x * d) % 8;
                got.push_back(static_cast<uint8_t>((byte >> shift) & ((1 << d) - 1)));
            }
            // The places after a row's last pixel are 0.
            const int used = (sh.width * d) % 8;
            if (used) {
                const uint8_t last = o.out[static_cast<std::size_t>(y + 1) * rowBytes - 1];
                EXPECT_EQ(last & ((1 << (8 - used)) - 1), 0) << sh.name << " row " << y;
            }
        }
        EXPECT_TRUE(got == im.indices) << sh.name;
    }
}

}  // namespace
