// Predictor decoding (mode 3): horizontal differencing undone on the
// decoded bytes, rows carried across codes, clear codes, pieces and calls.
#include <gtest/gtest.h>

#include <cstring>

#include "lzw_driver.h"
#include "stream_checks.h"

using namespace rivurov_test;

namespace {

// Checks the predictor mode of the decoder by comparing its output with hand-worked bytes, or with
// mode 2 output that a reference routine has undone. Most tests go through DecodeStream with a
// setup built here; those that inspect or restart the record call the decoder directly, in the
// order init, layout, input and output, decode, done. The row length is set in pixels and the undo
// works on bits times samples, so different layouts can share one undo.
DecodeSetup Layout(uint32_t bits, uint32_t samples, uint16_t row) {
    DecodeSetup s;
    s.mode = LZW_MODE_TIFF_PREDICTOR;
    s.bitsPerSample = bits;
    s.samplesPerPixel = samples;
    s.rowPixels = row;
    return s;
}

// Rows restart the running sum. With 1-bit pixels in rows of 16, the decoded bytes 80 00 FF become
// FF FF AA: the leading 1 carries through both bytes of the first row, then the third byte starts
// a new row and its ones toggle the sum 1, 0, 1, 0.
TEST(Predictor, KnownStreams) {
    struct Case {
        const char *name;
        uint32_t bits, samples;
        uint16_t row;
        Bytes stream;
        Bytes out;
    } cases[] = {
        {"8-bit rows of 4", 8, 1, 4, {0x80, 0x00, 0x60, 0x50, 0x38, 0x08}, {1, 2, 3, 4, 1, 2}},
        {"RGB rows of 2", 8, 3, 2, {0x80, 0x02, 0x82, 0x81, 0xE0, 0x08, 0x08, 0x07, 0x01},
         {0x0A, 0x14, 0x1E, 0x0B, 0x16, 0x21}},
        {"1-bit rows of 16", 1, 1, 16, {0x80, 0x20, 0x00, 0x0F, 0xF8, 0x08}, {0xFF, 0xFF, 0xAA}},
        {"4-bit rows of 4", 4, 1, 4, {0x80, 0x04, 0x60, 0x50, 0x10}, {0x12, 0x34, 0x12}},
        {"2-bit rows of 8", 2, 1, 8, EncodeStream(2, {0x55, 0x55}, Cuts::Whole(), 16), {0x6C, 0x6C}},
        {"4 bits x 2 samples is one 8-bit value", 4, 2, 4, {0x80, 0x00, 0x60, 0x50, 0x38, 0x08},
         {1, 2, 3, 4, 1, 2}},
        {"no rows", 8, 1, 0, {0x80, 0x00, 0x60, 0x50, 0x38, 0x08}, {1, 1, 1, 1, 1, 1}},
        {"3 bits per pixel passes through", 1, 3, 5, {0x80, 0x02, 0x82, 0x81, 0xE0, 0x08, 0x08, 0x07, 0x01},
         {0x0A, 0x14, 0x1E, 0x01, 0x02, 0x03}},
    };
    for (const Case &c : cases) {
        // A piece of 0 stands for the whole stream at once. One-byte pieces split the 9-bit codes,
        // so a code has to survive a return for more input.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            for (std::size_t out : {std::size_t{1}, std::size_t{100}}) {
                DecodeOutcome o = DecodeStream(Layout(c.bits, c.samples, c.row), c.stream,
                                               piece ? Cuts::Fixed(piece) : Cuts::Whole(), out);
                EXPECT_EQ(o.result, LZW_END_OF_DATA) << c.name;
                EXPECT_EQ(o.out, c.out) << c.name << " pieces " << piece << " out " << out;
            }
        }
    }
    // The same first stream in mode 2 is six bytes of 01.
    DecodeOutcome plain = DecodeStream(DecodeSetup{}, cases[0].stream, Cuts::Whole(), 100);
    // The 9-bit codes are 256 (clear), 1, 258, 259 and 257 (end). Code 258 is 01 01 and 259 is 01
    // 01 01, each being defined by its own use, which gives 1 + 2 + 3 bytes.
    EXPECT_EQ(plain.out, Bytes(6, 1));
}

TEST(Predictor, ThreeBitsPerPixelLeavesTheRowCountAlone) {
    const Bytes stream = {0x80, 0x02, 0x82, 0x81, 0xE0, 0x08, 0x08, 0x07, 0x01};
    DecodeOutcome o = DecodeStream(Layout(1, 3, 5), stream, Cuts::Whole(), 100);
    EXPECT_EQ(o.rec.pixelCount, 0);
}

TEST(Predictor, BytesStayStagedAcrossAReturnForInput) {
    const Bytes stream = {0x80, 0x00, 0x60, 0x50, 0x38, 0x08};
    for (uint8_t mode : std::initializer_list<uint8_t>{2, 3}) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
        KelLzwDecodeSetBitsPerSample(&r, 8);
        KelLzwDecodeSetSamplesPerPixel(&r, 1);
        r.rowPixels = 4;
        uint8_t out[16];
        // Four bytes hold 32 bits: the codes 256, 1 and 258 take 27 of them, and the 5 left over
        // are too few for another code. Three bytes are therefore decoded when the call asks for
        // input.
        KelLzwDecodeInitInputData(&r, 4, stream.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        ASSERT_EQ(KelLzwDecode(&r), LZW_NEED_INPUT);
        if (mode == 3) {
            EXPECT_EQ(r.outNext, r.outStart);  // nothing delivered yet
            ASSERT_EQ(r.stageWrite - r.stageStart, 3);
            // The undo has already run on the staged bytes: 1, 1, 1 has become 1, 2, 3.
            EXPECT_EQ(Bytes(r.stageStart, r.stageWrite), (Bytes{1, 2, 3}));
            // The flush hands over what is staged.
            ASSERT_EQ(KelLzwDecodeFlush(&r), LZW_OK);
            EXPECT_EQ(Bytes(out, r.outNext), (Bytes{1, 2, 3}));
        } else {
            EXPECT_EQ(Bytes(out, r.outNext), (Bytes{1, 1, 1}));
        }
        KelLzwDecodeDone(&r);
    }
}

// What counts is the product, not either number alone: 16x1 and 8x2 both make 16 bits per pixel
// and are refused, while 16x2 makes 32 and is decoded in the differential test below. The refusal
// comes from the decode call, after both setters have taken the values.
TEST(Predictor, LayoutsWithoutAnUndoAreRefused) {
    const Bytes stream = {0x80, 0x00, 0x60, 0x50, 0x38, 0x08};
    struct Case {
        uint32_t bits, samples;
    } cases[] = {{16, 1}, {8, 2}, {16, 3}, {0, 1}, {8, 0}, {5, 1}, {12, 1}, {64, 1}};
    for (const Case &c : cases) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, 3), LZW_OK);
        KelLzwDecodeSetBitsPerSample(&r, c.bits);
        KelLzwDecodeSetSamplesPerPixel(&r, c.samples);
        uint8_t out[16];
        KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(stream.size()), stream.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        KelLzwRecord before;
        // A byte image of the whole record shows that the refusal consumes no input and moves no
        // pointer or counter.
        std::memcpy(&before, &r, sizeof r);
        EXPECT_EQ(KelLzwDecode(&r), LZW_ERR_CODE) << c.bits << "x" << c.samples;
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
        KelLzwDecodeDone(&r);
    }
}

TEST(Predictor, MatchesThePlainUndoOfModeTwoOutput) {
    // Differential check over every layout: mode 3 equals mode 2 followed by
    // the undo, for long data (table resets, rows across codes) and any cuts.
    struct Case {
        uint32_t bits, samples;
        uint16_t row;
    } cases[] = {
        {1, 1, 1},   {1, 1, 7},   {1, 1, 8},    {1, 1, 1001}, {2, 1, 3},   {2, 1, 333},
        {4, 1, 1},   {4, 1, 99},  {8, 1, 0},    {8, 1, 1},    {8, 1, 1021}, {8, 3, 333},
        {8, 4, 257}, {16, 2, 77}, {8, 3, 0},    {4, 2, 50},   {1, 3, 10},  {2, 2, 13},
        // Rows just long enough for one or two blocks of the block-wise undo,
        // and a tail.
        {8, 1, 17},  {8, 1, 40},  {8, 3, 7},    {8, 3, 11},   {8, 3, 12},  {8, 4, 5},
        {8, 4, 9},   {8, 4, 10},
    };
    const Bytes decoded = PhotoLike(1500, 60, 1, 21);
    // One mode 2 stream serves every layout, since the differencing lies in the decoded bytes and
    // not in the codes.
    const Bytes stream = EncodeStream(2, decoded, Cuts::Whole(), 65535);
    uint32_t seed = 1;
    for (const Case &c : cases) {
        const Bytes expect = ReferenceUndo(decoded, c.bits * c.samples, c.row);
        DecodeOutcome whole = DecodeStream(Layout(c.bits, c.samples, c.row), stream, Cuts::Whole(), 65535);
        EXPECT_EQ(whole.result, LZW_END_OF_DATA);
        EXPECT_EQ(whole.out, expect) << c.bits << "x" << c.samples << " row " << c.row;
        // Two fresh seeds per layout, 1 and 2 for the first, 3 and 4 for the next, vary the cuts
        // between layouts yet keep each run repeatable.
        const uint32_t inSeed = seed++;
        const uint32_t outSeed = seed++;
        DecodeOutcome cut = DecodeStream(Layout(c.bits, c.samples, c.row), stream, Cuts::Random(300, inSeed),
                                         200, true, true, outSeed);
        EXPECT_EQ(cut.out, expect) << c.bits << "x" << c.samples << " row " << c.row << " (cut)";
    }
}

TEST(Predictor, ARestartContinuesTheRow) {
    // The restart keeps pixelCount: a stream that ended inside a row leaves
    // the next stream continuing it.
    const Bytes part1 = {5, 5, 5};
    const Bytes part2 = {1, 1, 1};
    const Bytes s1 = EncodeStream(2, part1, Cuts::Whole(), 64);
    const Bytes s2 = EncodeStream(2, part2, Cuts::Whole(), 64);
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 3), LZW_OK);
    KelLzwDecodeSetBitsPerSample(&r, 8);
    KelLzwDecodeSetSamplesPerPixel(&r, 1);
    r.rowPixels = 5;
    uint8_t out[16];
    Bytes got;
    for (const Bytes *s : {&s1, &s2}) {
        // Only the second stream restarts the record. The layout and rowPixels are not set again,
        // so they have to outlast the restart as well.
        if (s == &s2) KelLzwDecodeInitNoMalloc(&r);
        KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(s->size()), s->data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        ASSERT_EQ(KelLzwDecode(&r), LZW_END_OF_DATA);
        got.insert(got.end(), out, r.outNext);
    }
    // The sum carries over with the row: 5, 10, 15 from the first stream, then 16 and 17 fill the
    // row of five, and the last 1 opens a new row.
    EXPECT_EQ(got, (Bytes{5, 10, 15, 16, 17, 1}));
    KelLzwDecodeDone(&r);
}

}  // namespace
