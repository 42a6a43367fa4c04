// Interoperability with libtiff, called through its public API only:
//   - strips we encode, stored raw in a TIFF file, read back by libtiff;
//   - strips libtiff encodes (no predictor) decoded by us in mode 2;
//   - strips libtiff encodes with horizontal differencing decoded by us in
//     mode 3, to exactly what libtiff itself returns.
// Strips are one per file (RowsPerStrip = height) and large enough to fill
// the string table several times; libtiff clears it at 4093 entries and
// whenever its compression ratio drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "code_scan.h"
#include "lzw_driver.h"
#include "memtiff.h"

using namespace rivurov_test;

namespace {

enum class Content { kPhoto, kRandom, kGradient, kUniform, kBilevel };

struct Shape {
    const char *name;
    StripImage im;
    Content content;
    uint32_t seed;
    bool fillsTable;  // the strips fill (or libtiff resets) the table at least once
};

// Mostly white bilevel rows with dark specks and short strokes, like a
// scanned page; the padding bits at the end of each row are 0.
Bytes BilevelPage(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t rowBytes = (width + 7) / 8;
    Bytes b(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = b.data() + y * rowBytes;
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const uint32_t r = static_cast<uint32_t>(rng() % 100);
            if (r < 8) row[x] = static_cast<uint8_t>(rng());
            else if (r < 11) row[x] = 0xFF;
        }
        if (width % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
    return b;
}

Bytes MakeData(const Shape &s) {
    const StripImage &im = s.im;
    switch (s.content) {
    case Content::kPhoto: return PhotoLike(im.width, im.height, im.samplesPerPixel, s.seed);
    case Content::kRandom: return RandomBytes(im.StripBytes(), s.seed);
    case Content::kGradient: return Gradient(im.width, im.height, im.samplesPerPixel);
    case Content::kUniform: return Bytes(im.StripBytes(), 0x5C);
    case Content::kBilevel: return BilevelPage(im.width, im.height, s.seed);
    }
    return {};
}

std::string ShapeName(const testing::TestParamInfo<Shape> &info) { return info.param.name; }
void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

// How the decoders are driven: input pieces and output buffer sizes.
struct Pass {
    const char *name;
    Cuts in;
    std::size_t outSize;
    bool outRandom;
    bool smallOnly;  // one call per byte or so: only for strips up to kSmall
};

constexpr std::size_t kSmall = 300 * 1024;

const Pass kPasses[] = {
    {"whole pieces, output 65535", Cuts::Whole(), 65535, false, false},
    {"random pieces to 8191, random output to 8191", Cuts::Random(8191, 11), 8191, true, false},
    {"random pieces to 65535, output 65535", Cuts::Random(65535, 3), 65535, false, false},
    {"1-byte pieces", Cuts::Fixed(1), 65535, false, true},
    {"whole pieces, 1-byte output", Cuts::Whole(), 1, false, true},
    {"random pieces to 17, random output to 300", Cuts::Random(17, 5), 300, true, true},
};

// Decode `stream` with every pass and compare with `want`.
void ExpectDecodesInEveryPass(const DecodeSetup &setup, const Bytes &stream, const Bytes &want) {
    const CodeScan scan = ScanTiffOrderStream(stream);
    for (const Pass &p : kPasses) {
        if (p.smallOnly && std::max(stream.size(), want.size()) > kSmall) continue;
        SCOPED_TRACE(p.name);
        ExpectDecodes(setup, stream, scan, p.in, p.outSize, p.outRandom, want);
    }
}

// ---------------------------------------------------------------------------
// Our streams, read by libtiff.

class OursReadByLibtiff : public ::testing::TestWithParam<Shape> {};

TEST_P(OursReadByLibtiff, DecodesToTheImageData) {
    const Shape &s = GetParam();
    const Bytes data = MakeData(s);
    ASSERT_EQ(data.size(), s.im.StripBytes());
    // Encoded through random input pieces and output sizes, as a caller
    // streaming a strip would.
    const Bytes lzw = EncodeStream(LZW_MODE_TIFF, data, Cuts::Random(8191, s.seed), 8191, true, false, s.seed);
    if (s.fillsTable) {
        EXPECT_GE(ScanTiffOrderStream(lzw).clears, 2u) << "the strip should fill the table";
    }
    const Bytes file = TiffWithRawStrip(s.im, lzw);
    EXPECT_TRUE(SameBytes(ReadEncodedStrip(file), data));
    EXPECT_TRUE(SameBytes(ReadRawStrip(file), lzw));  // stored as written
}

const Shape kPlainShapes[] = {
    {"gray8_photo_1024x768", {1024, 768, 8, 1, 1}, Content::kPhoto, 1, true},
    {"rgb_photo_1024x768", {1024, 768, 8, 3, 1}, Content::kPhoto, 2, true},
    {"rgb_random_640x480", {640, 480, 8, 3, 1}, Content::kRandom, 3, true},
    {"rgba_photo_333x250", {333, 250, 8, 4, 1}, Content::kPhoto, 4, true},
    {"gray8_random_1021x97", {1021, 97, 8, 1, 1}, Content::kRandom, 5, true},
    {"gray8_gradient_1021x300", {1021, 300, 8, 1, 1}, Content::kGradient, 0, true},
    {"gray8_uniform_640x480", {640, 480, 8, 1, 1}, Content::kUniform, 0, false},
    {"bilevel_page_1021x700", {1021, 700, 1, 1, 1}, Content::kBilevel, 6, true},
    {"bilevel_random_2480x40", {2480, 40, 1, 1, 1}, Content::kRandom, 7, true},
    {"gray8_1x1", {1, 1, 8, 1, 1}, Content::kRandom, 8, false},
    {"rgb_3x1", {3, 1, 8, 3, 1}, Content::kPhoto, 9, false},
    {"rgba_7x3", {7, 3, 8, 4, 1}, Content::kRandom, 10, false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, OursReadByLibtiff, ::testing::ValuesIn(kPlainShapes), ShapeName);

// Our encoder writes the end code at the width of the last string code.
// When that code is written while the next entry is 511, 1023 or 2047, the
// end code is one bit narrower than a reader following the width rule
// expects. libtiff must still return every byte of such strips.
TEST(OursReadByLibtiffEdges, StripsEndingRightBeforeAWidthGrowth) {
    const Bytes photo = PhotoLike(12000, 1, 1, 21);
    const Bytes full = EncodeStream(LZW_MODE_TIFF, photo, Cuts::Whole(), 65535);
    const CodeScan scan = ScanTiffOrderStream(full, true);
    ASSERT_TRUE(scan.reachedEnd);
    std::set<int> found;
    for (std::size_t i = 0; i < scan.codeEnds.size(); ++i) {
        // The encoder's next entry is one ahead of the decoder's while it
        // writes a code; the prefix ending with code i has code i as its
        // final string code (the table already holds that string).
        const int encoderNext = scan.nextCodeAtRead[i] + 1;
        if (encoderNext != 511 && encoderNext != 1023 && encoderNext != 2047) continue;
        found.insert(encoderNext);
        const std::size_t n = scan.codeEnds[i];
        SCOPED_TRACE("final code written while the next entry is " + std::to_string(encoderNext) + ", " +
                     std::to_string(n) + " bytes");
        const Bytes data(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(n));
        const Bytes lzw = EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
        // Read at the width the rule gives, the end code is not there.
        EXPECT_FALSE(ScanTiffOrderStream(lzw).reachedEnd);
        const StripImage im{static_cast<uint32_t>(n), 1, 8, 1, 1};
        EXPECT_TRUE(SameBytes(ReadEncodedStrip(TiffWithRawStrip(im, lzw)), data));
        // And our own decoder takes the narrow end code as the end (or,
        // when it ends on the last bit, runs out of input and flushes).
        const DecodeOutcome o = DecodeStream(DecodeSetup{}, lzw, Cuts::Whole(), 65535);
        EXPECT_TRUE(o.result == LZW_END_OF_DATA || (o.result == LZW_NEED_INPUT && o.flushed)) << o.result;
        EXPECT_TRUE(SameBytes(o.out, data));
    }
    EXPECT_EQ(found, (std::set<int>{511, 1023, 2047}));
}

// ---------------------------------------------------------------------------
// libtiff's streams (no predictor), decoded by us in mode 2.

class LibtiffReadByUs : public ::testing::TestWithParam<Shape> {};

TEST_P(LibtiffReadByUs, DecodesToTheImageData) {
    const Shape &s = GetParam();
    const Bytes data = MakeData(s);
    const Bytes file = TiffWithEncodedStrip(s.im, data);
    const Bytes lzw = ReadRawStrip(file);
    const CodeScan scan = ScanTiffOrderStream(lzw);
    ASSERT_TRUE(scan.startsWithClear);
    ASSERT_TRUE(scan.reachedEnd);
    if (s.fillsTable) {
        EXPECT_GE(scan.clears, 2u) << "libtiff should have reset the table";
    }
    ExpectDecodesInEveryPass(DecodeSetup{}, lzw, data);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LibtiffReadByUs, ::testing::ValuesIn(kPlainShapes), ShapeName);

// ---------------------------------------------------------------------------
// libtiff's Predictor=2 strips, decoded by us in mode 3.

// Horizontal differencing of 8-bit samples as a writer applies it: in each
// row, every sample minus the same sample of the pixel before.
Bytes HorizontalDifferences(const Bytes &data, const StripImage &im) {
    const std::size_t k = im.samplesPerPixel;
    const std::size_t rowBytes = static_cast<std::size_t>(im.width) * k;
    Bytes d(data);
    for (std::size_t row = 0; row + rowBytes <= d.size(); row += rowBytes)
        for (std::size_t j = row + k; j < row + rowBytes; ++j) d[j] = static_cast<uint8_t>(data[j] - data[j - k]);
    return d;
}

class LibtiffPredictorReadByUs : public ::testing::TestWithParam<Shape> {};

TEST_P(LibtiffPredictorReadByUs, UndoesTheDifferencingLikeLibtiff) {
    const Shape &s = GetParam();
    ASSERT_EQ(s.im.predictor, 2);
    const Bytes data = MakeData(s);
    const Bytes file = TiffWithEncodedStrip(s.im, data);
    const Bytes theirs = ReadEncodedStrip(file);
    ASSERT_TRUE(SameBytes(theirs, data)) << "libtiff's own round trip";
    const Bytes lzw = ReadRawStrip(file);
    const CodeScan scan = ScanTiffOrderStream(lzw);
    ASSERT_TRUE(scan.reachedEnd);
    if (s.fillsTable) {
        EXPECT_GE(scan.clears, 2u) << "libtiff should have reset the table";
    }
    // The stream holds the differences, not the data: mode 2 gives those,
    // byte for byte.
    ASSERT_EQ(s.im.bitsPerSample, 8);
    ExpectDecodes(DecodeSetup{}, lzw, scan, Cuts::Whole(), 65535, false, HorizontalDifferences(data, s.im));
    DecodeSetup setup;
    setup.mode = LZW_MODE_TIFF_PREDICTOR;
    setup.bitsPerSample = s.im.bitsPerSample;
    setup.samplesPerPixel = s.im.samplesPerPixel;
    setup.rowPixels = static_cast<uint16_t>(s.im.width);
    ExpectDecodesInEveryPass(setup, lzw, theirs);
}

const Shape kPredictorShapes[] = {
    {"gray8_photo_1021x200", {1021, 200, 8, 1, 2}, Content::kPhoto, 31, true},
    {"gray8_gradient_1021x64", {1021, 64, 8, 1, 2}, Content::kGradient, 0, false},
    {"gray8_random_333x150", {333, 150, 8, 1, 2}, Content::kRandom, 32, true},
    {"gray8_row_333x1", {333, 1, 8, 1, 2}, Content::kPhoto, 33, false},
    {"rgb_photo_333x120", {333, 120, 8, 3, 2}, Content::kPhoto, 34, true},
    {"rgb_photo_1021x90", {1021, 90, 8, 3, 2}, Content::kPhoto, 35, true},
    {"rgb_random_1021x20", {1021, 20, 8, 3, 2}, Content::kRandom, 36, true},
    {"rgba_photo_333x90", {333, 90, 8, 4, 2}, Content::kPhoto, 37, true},
    {"rgba_gradient_1021x40", {1021, 40, 8, 4, 2}, Content::kGradient, 0, false},
    {"rgba_random_1x5", {1, 5, 8, 4, 2}, Content::kRandom, 38, false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, LibtiffPredictorReadByUs, ::testing::ValuesIn(kPredictorShapes), ShapeName);

}  // namespace
