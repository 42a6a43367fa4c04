// Every GIF-order stream comes out the same however its input is cut and
// whatever the size of the output buffers, with the record moved between
// calls: one byte a pixel at 8, 7, 6, 5 and 3 bits and packed at 4, 2 and
// 1 bits, with and without rows,
// for streams that clear their table, defer the clear code, lack the
// leading clear code or stop before the end code (and are flushed).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gif_reference.h"
#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

struct PixelSet {
    std::string name;
    std::vector<uint8_t> px;
    uint16_t width;  // a row width for the runs with rows
};

// Pixel values below 2^d, 0 and 1 at 1 bit.
std::vector<PixelSet> PixelSets(uint32_t bps) {
    const unsigned values = bps == 1 ? 2 : 1u << bps;
    std::mt19937 rng(bps * 101);
    std::vector<PixelSet> sets;
    sets.push_back({"empty", {}, 7});
    sets.push_back({"one pixel", {static_cast<uint8_t>(values - 1)}, 1});
    {
        std::vector<uint8_t> px(30001);
        for (auto &v : px) v = static_cast<uint8_t>(rng() % values);
        sets.push_back({"noise", px, 173});
    }
    {
        std::vector<uint8_t> px;
        while (px.size() < 90000) {
            const uint8_t v = static_cast<uint8_t>(rng() % values);
            for (std::size_t n = 1 + rng() % 700; n-- && px.size() < 90000;) px.push_back(v);
        }
        sets.push_back({"runs", px, 1000});
    }
    {
        const std::size_t w = 317, h = 97;
        std::vector<uint8_t> px;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                px.push_back(static_cast<uint8_t>(((x / 5 + y / 3) + (rng() % 11 == 0)) % values));
        sets.push_back({"image", px, static_cast<uint16_t>(w)});
    }
    sets.push_back({"zeros", std::vector<uint8_t>(60000, 0), 3});
    return sets;
}

struct Variant {
    const char *name;
    GifEncodeOptions o;
};

std::vector<Variant> Variants() {
    std::vector<Variant> v;
    v.push_back({"plain", GifEncodeOptions{}});
    GifEncodeOptions deferred;
    deferred.deferClear = 300;
    v.push_back({"deferred clear", deferred});
    GifEncodeOptions noClear;
    noClear.leadingClear = false;
    v.push_back({"no leading clear", noClear});
    GifEncodeOptions noEnd;
    noEnd.endCode = false;
    v.push_back({"no end code", noEnd});
    return v;
}

struct CutPlan {
    const char *name;
    Cuts in;
    std::size_t out;
    bool outRandom;
};

const CutPlan kPlans[] = {
    {"1/1", Cuts::Fixed(1), 1, false},
    {"2/2", Cuts::Fixed(2), 2, false},
    {"3/3", Cuts::Fixed(3), 3, false},
    {"random", Cuts::Random(5000, 11), 3000, true},
    {"small random", Cuts::Random(17, 12), 29, true},
    {"1/max", Cuts::Fixed(1), 65535, false},
    {"max/1", Cuts::Fixed(65535), 1, false},
};

class GifCuts : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GifCuts, DecodingIsTheSameForEveryCut) {
    const uint32_t bps = GetParam();
    for (const PixelSet &ps : PixelSets(bps)) {
        for (const Variant &var : Variants()) {
            const Bytes stream = GifEncodeReference(bps, ps.px, var.o);
            // An empty stream without a leading clear code is the end code
            // alone, which no stream may begin with.
            if (ps.px.empty() && !var.o.leadingClear) continue;
            for (uint16_t rowPixels : {uint16_t{0}, ps.width}) {
                if (!GifPacked(bps) && rowPixels != 0) continue;  // no rows one byte a pixel
                // Without the end code, the zero bits that fill the last
                // byte may hold one more code (a root 0): take the pixels
                // the stream holds.
                const GifDecoded ref = GifDecodeReference(bps, stream);
                if (var.o.endCode) {
                    ASSERT_TRUE(ref.pixels == ps.px) << ps.name << ", " << var.name;
                }
                const Packed packed = PackPixelsReference(bps, ref.pixels, rowPixels);
                const Bytes &want = packed.bytes;
                DecodeSetup setup;
                setup.mode = LZW_MODE_GIF;
                setup.bitsPerSample = bps;
                setup.rowPixels = rowPixels;
                const std::string label = ps.name + ", " + var.name + ", rowPixels " + std::to_string(rowPixels);
                for (const CutPlan &p : kPlans) {
                    if (want.size() > 20000 && p.out < 3 && p.in.size < 3) continue;  // keep it quick
                    const DecodeOutcome o = DecodeStream(setup, stream, p.in, p.out, p.outRandom, true);
                    ASSERT_EQ(o.out.size(), want.size()) << label << " " << p.name;
                    EXPECT_TRUE(o.out == want) << label << " " << p.name;
                    if (var.o.endCode) {
                        EXPECT_EQ(o.result, LZW_END_OF_DATA) << label << " " << p.name;
                    } else {
                        EXPECT_TRUE(o.result == LZW_NEED_INPUT && o.flushed) << label << " " << p.name;
                    }
                    // The last byte is completed, its free places counted.
                    EXPECT_EQ(o.rec.samplesPerPixel, 0u) << label << " " << p.name;
                    if (GifPacked(bps)) {
                        EXPECT_EQ(o.rec.pixelCount, packed.pixelCount)
                            << label << " " << p.name;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, GifCuts, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return std::to_string(i.param) + "_bits";
                         });

// Small streams through every two-piece split, with small outputs.
TEST(GifCuts, SmallStreamsThroughEveryTwoPieceSplit) {
    for (uint32_t bps : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        const unsigned values = bps == 1 ? 2 : 1u << bps;
        std::vector<uint8_t> px;
        for (int i = 0; i < 40; ++i) px.push_back(static_cast<uint8_t>((i * i / 3 + i / 5) % values));
        for (bool lead : {true, false}) {
            GifEncodeOptions opt;
            opt.leadingClear = lead;
            const Bytes stream = GifEncodeReference(bps, px, opt);
            for (uint16_t rowPixels : {uint16_t{0}, uint16_t{3}, uint16_t{7}}) {
                const Bytes want = PackPixelsReference(bps, px, rowPixels).bytes;
                DecodeSetup setup;
                setup.mode = LZW_MODE_GIF;
                setup.bitsPerSample = bps;
                setup.rowPixels = rowPixels;
                for (std::size_t first = 0; first <= stream.size(); ++first) {
                    for (std::size_t out : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
                        const Cuts c = first ? Cuts::Fixed(first) : Cuts::Whole();
                        const DecodeOutcome o = DecodeStream(setup, stream, c, out, false, first % 2 == 0);
                        EXPECT_EQ(o.result, LZW_END_OF_DATA) << bps << " bits, first piece " << first;
                        EXPECT_TRUE(o.out == want) << bps << " bits, rowPixels " << rowPixels << ", first piece "
                                                   << first << ", out " << out;
                    }
                }
            }
        }
    }
}

}  // namespace
