// GIF-order decoding (mode 1): byte examples at 8 bits and packed 1-, 2-
// and 4-bit pixels with the record fields they leave, the flush, the
// wind-down after an invalid code, and what mode 1 accepts beyond a strict
// reading of GIF89a: a partly filled last byte alone is still delivered,
// codes may go on at a full table until a late clear code, the stream may
// lack its leading clear code, and a data code that looks like a narrow end
// code is just a data code. Bad depths are refused without touching the
// table block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "gif_reference.h"
#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

constexpr std::size_t kDecoderBlockBytes = 28676 + sizeof(KelLzwRecord);

// One mode-1 context: the stream lent in one piece, or in the pieces given.
class GifDecoder {
public:
    GifDecoder(uint32_t bps, uint16_t rowPixels, const Bytes &stream, std::size_t outSize = 100)
        : stream_(stream), out_(outSize) {
        EXPECT_EQ(KelLzwDecodeInit(&r, LZW_MODE_GIF), LZW_OK);
        EXPECT_EQ(KelLzwDecodeSetBitsPerSample(&r, bps), LZW_OK);
        r.rowPixels = rowPixels;
        KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(stream_.size()), stream_.data());
        KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out_.size()), out_.data());
    }
    ~GifDecoder() { KelLzwDecodeDone(&r); }

    int32_t Step() { return KelLzwDecode(&r); }
    Bytes Output() const { return Bytes(r.outStart, r.outNext); }
    std::size_t Produced() const { return static_cast<std::size_t>(r.outNext - r.outStart); }
    std::size_t Staged() const { return static_cast<std::size_t>(r.stageWrite - r.stageRead); }
    void NewOutput() { KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out_.size()), out_.data()); }
    // The next piece of the same stream, kept alive by the caller.
    void Lend(const uint8_t *p, std::size_t n) {
        r.inStart = p;
        r.inNext = p;
        r.inEnd = p + n;
        r.inLeft = static_cast<uint16_t>(n);
    }
    int BitPosition() const { return static_cast<int>(r.samplesPerPixel); }

    KelLzwRecord r{};

private:
    Bytes stream_;
    Bytes out_;
};

std::string Hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------------------
// 3, 5, 6 and 7 bits: the 8-bit decoder in the code space of the depth, one
// byte per pixel, rowPixels without effect; the flush delivers what a
// stream cut before its end code holds.

TEST(DecodeGifNarrow, KnownStreams) {
    struct Case {
        const char *name;
        uint32_t bps;
        Bytes stream;
        Bytes out;
        bool ends;  // the stream has its end code
    } cases[] = {
        {"3-bit, 1 2 3", 3, {0x18, 0x32, 0x09}, {1, 2, 3}, true},
        {"3-bit, next free code", 3, PackGifCodes(3, {8, 7, 10, 9}), {7, 7, 7}, true},
        {"5-bit, 31 0", 5, {0xE0, 0x07, 0x84}, {31, 0}, true},
        {"5-bit, clear codes in a row", 5, PackGifCodes(5, {32, 32, 5, 32, 6, 34, 33}), {5, 6, 6, 6}, true},
        {"6-bit, no end code", 6, PackGifCodes(6, {64, 1, 2, 66}), {1, 2, 1, 2}, false},
        {"6-bit, no leading clear", 6, PackGifCodes(6, {63, 0, 66, 65}), {63, 0, 63, 0}, true},
        {"7-bit, 127 127 127", 7, {0x80, 0x7F, 0x82, 0x81}, {127, 127, 127}, true},
    };
    for (const Case &c : cases) {
        for (uint16_t rowPixels : {uint16_t{0}, uint16_t{3}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", rowPixels " << rowPixels);
            GifDecoder d(c.bps, rowPixels, c.stream);
            if (c.ends) {
                EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
                EXPECT_EQ(d.r.state, DEC_DONE);
            } else {
                EXPECT_EQ(d.Step(), LZW_NEED_INPUT);
                EXPECT_EQ(d.Produced(), 0u);  // staged until the flush
                EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
            }
            EXPECT_EQ(d.Output(), c.out);
            EXPECT_EQ(d.r.samplesPerPixel, 0u);
            EXPECT_EQ(d.r.pixelCount, 0);
        }
    }
    // A code above the end code right after the clear code is invalid at
    // every depth; a code beyond the table winds down after the pixels.
    for (uint32_t bps : {3u, 5u, 6u, 7u}) {
        const int32_t clear = 1 << bps;
        GifDecoder bad(bps, 0, PackGifCodes(bps, {clear, clear + 2}));
        EXPECT_EQ(bad.Step(), LZW_ERR_CODE) << bps;
        GifDecoder beyond(bps, 0, PackGifCodes(bps, {clear, 1, clear + 3, clear + 1}));
        EXPECT_EQ(beyond.Step(), LZW_OUTPUT_FULL) << bps;
        EXPECT_EQ(beyond.Output(), Bytes{1}) << bps;
        EXPECT_EQ(beyond.Step(), LZW_ERR_CODE) << bps;
    }
}

// ---------------------------------------------------------------------------
// 8 bits per sample.

TEST(DecodeGif8, KnownStreams) {
    struct Case {
        const char *name;
        Bytes stream;
        Bytes out;
        int32_t bitCount;  // bits of the last byte used after the end code
    } cases[] = {
        {"ABABABA", {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}, 6},
        {"empty stream", {0x00, 0x03, 0x02}, {}, 2},
        {"single byte 07", {0x00, 0x0F, 0x04, 0x04}, {0x07}, 3},
        {"clear codes in a row", PackGifCodes(8, {256, 256, 256, 98, 256, 256, 99, 257}), {0x62, 0x63}, 0},
        {"clear before the end", PackGifCodes(8, {256, 65, 66, 256, 257}), {0x41, 0x42}, 0},
        {"next free code", PackGifCodes(8, {256, 97, 258, 257}), {0x61, 0x61, 0x61}, 0},
    };
    for (const Case &c : cases) {
        GifDecoder d(8, 0, c.stream);
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA) << c.name;
        EXPECT_EQ(d.Output(), c.out) << c.name;
        EXPECT_EQ(d.r.state, DEC_DONE) << c.name;
        EXPECT_EQ(d.r.inLeft, 0) << c.name;
        EXPECT_EQ(d.r.inByte, c.stream.back()) << c.name;
        if (c.bitCount) {
            EXPECT_EQ(d.r.bitCount, c.bitCount) << c.name;
        }
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA) << c.name;  // finished: nothing more
        EXPECT_EQ(d.Output(), c.out) << c.name;
    }
}

TEST(DecodeGif8, StreamSplitInsideItsFirstCode) {
    const Bytes s = {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20};
    GifDecoder d(8, 0, Bytes(s.begin(), s.begin() + 1));
    ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
    EXPECT_EQ(d.r.state, DEC_MID_CLEAR);
    EXPECT_EQ(d.r.pendingBits, 8);
    EXPECT_EQ(d.r.pendingCode, 0);
    EXPECT_EQ(d.Produced(), 0u);
    d.Lend(s.data() + 1, 6);
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), (Bytes{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}));
}

// The reader keeps the low bits of a code begun in one piece, and the byte
// it took them from, until the next piece completes it.
TEST(DecodeGif8, PartialCodesAcrossPieces) {
    const Bytes s = {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20};
    GifDecoder d(8, 0, Bytes(s.begin(), s.begin() + 2));
    // 00 83: the clear code (9 bits), then 7 bits of 65.
    ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
    EXPECT_EQ(d.r.state, DEC_MID_FIRST);
    EXPECT_EQ(d.r.pendingBits, 7);
    EXPECT_EQ(d.r.pendingCode, 0x41);
    EXPECT_EQ(d.r.inByte, 0x83);
    EXPECT_EQ(d.r.bitCount, 8);  // its bits are all in pendingCode now
    // 08: the last 2 bits of 65 (bitCount 2), then 6 bits of the next code.
    d.Lend(s.data() + 2, 1);
    ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
    EXPECT_EQ(d.r.state, DEC_MID_CODE);
    EXPECT_EQ(d.r.pendingBits, 6);
    EXPECT_EQ(d.r.pendingCode, 2);
    EXPECT_EQ(d.r.inByte, 0x08);
    EXPECT_EQ(d.r.bitCount, 8);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.Staged(), 1u);
    d.Lend(s.data() + 3, 4);
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), (Bytes{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}));
}

// A 12-bit code whose first bit is bit 7 of a byte, its next 8 bits a piece
// of one byte and its last 3 bits in the next piece: 1 bit, then 9, then the
// whole code. Here the code is the end code, so the reader's position after
// it can be seen.
TEST(DecodeGif8, TwelveBitCodeAcrossThreePieces) {
    for (int leading = 0; leading < 8; ++leading) {
        std::vector<int> codes(static_cast<std::size_t>(leading), 256);
        codes.push_back(256);
        Bytes want;
        for (int i = 0; i < 1800; ++i) {
            codes.push_back(i % 251);
            want.push_back(static_cast<uint8_t>(i % 251));
        }
        // Where the end code starts, at 12 bits.
        LsbWriter w;
        GifDecoderView v(8);
        for (int c : codes) {
            w.Put(c, v.Width());
            v.Saw(c);
        }
        ASSERT_EQ(v.Width(), 12);
        const std::size_t start = w.Bits();
        if (start % 8 != 7) continue;
        codes.push_back(257);
        const Bytes s = PackGifCodes(8, codes);
        const std::size_t first = start / 8 + 1;
        ASSERT_EQ(s.size(), first + 2);

        GifDecoder d(8, 0, Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(first)), 4096);
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
        EXPECT_EQ(d.r.pendingBits, 1);
        EXPECT_EQ(d.r.pendingCode, 1);
        d.Lend(s.data() + first, 1);
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
        EXPECT_EQ(d.r.pendingBits, 9);
        EXPECT_EQ(d.r.pendingCode, 257);
        d.Lend(s.data() + first + 1, 1);
        ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
        EXPECT_EQ(d.r.bitCount, 3);
        EXPECT_EQ(d.r.inByte, s.back());
        EXPECT_EQ(d.Output(), want);
        return;
    }
    FAIL() << "no alignment put the end code at bit 7";
}

// The last string code written while the encoder's next entry is 512: the
// decoder adds entry 511 after it and reads the end code at 10 bits,
// although it was written in 9.
TEST(DecodeGif8, EndCodeOneBitNarrow) {
    Bytes want;
    for (int i = 0; i < 255; ++i) want.push_back(static_cast<uint8_t>(i * 7 % 256));
    for (int leading : {0, 7}) {
        LsbWriter w;
        for (int k = 0; k <= leading; ++k) w.Put(256, 9);
        for (uint8_t b : want) w.Put(b, 9);
        w.Put(257, 9);
        const bool endsOnTheLastBit = w.Bits() % 8 == 0;
        ASSERT_EQ(endsOnTheLastBit, leading == 7);
        const Bytes s = w.Finish();
        GifDecoder d(8, 0, s, 1000);
        if (!endsOnTheLastBit) {
            // The fill bit lands above the code's bits: the wider read gives 257.
            EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
            EXPECT_EQ(d.Output(), want);
            continue;
        }
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
        EXPECT_EQ(d.r.codeWidth, 10);
        EXPECT_EQ(d.r.pendingBits, 9);
        EXPECT_EQ(d.r.pendingCode, 257);
        EXPECT_EQ(d.Produced(), 0u);  // still staged
        EXPECT_EQ(d.Staged(), want.size());
        EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
        EXPECT_EQ(d.Output(), want);
    }
}

// A stream cut after some codes: nothing is delivered before a return for
// input; the flush hands over the 34 staged bytes 16, 16 and 2 at a time.
TEST(DecodeGif8, FlushThroughASmallOutputBuffer) {
    std::vector<int> codes = {256};
    Bytes want;
    for (int i = 0; i < 34; ++i) {
        codes.push_back(0x30 + i);
        want.push_back(static_cast<uint8_t>(0x30 + i));
    }
    const Bytes s = PackGifCodes(8, codes);
    GifDecoder d(8, 0, s, 16);
    ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.Staged(), 34u);
    const int32_t state = d.r.state;
    Bytes got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(KelLzwDecodeFlush(&d.r), LZW_OUTPUT_FULL);
        EXPECT_EQ(d.r.outNext, d.r.outStart);  // reset: the whole buffer is output
        got.insert(got.end(), d.r.outStart, d.r.outEnd);
    }
    ASSERT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(d.Produced(), 2u);
    got.insert(got.end(), d.r.outStart, d.r.outNext);
    EXPECT_EQ(got, want);
    EXPECT_EQ(d.r.state, state);
    // Nothing staged now: a further flush changes nothing.
    KelLzwRecord before;
    std::memcpy(&before, &d.r, sizeof before);
    EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(std::memcmp(&before, &d.r, sizeof before), 0);
}

TEST(DecodeGif8, FlushAfterTheEndDoesNothing) {
    GifDecoder d(8, 0, {0x00, 0x0F, 0x04, 0x04});
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    KelLzwRecord before;
    std::memcpy(&before, &d.r, sizeof before);
    EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(std::memcmp(&before, &d.r, sizeof before), 0);
}

TEST(DecodeGif8, OneByteOutputReturnsFullUntilTheLastByte) {
    GifDecoder d(8, 0, PackGifCodes(8, {256, 97, 258, 257}), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.Step(), LZW_OUTPUT_FULL);
        EXPECT_EQ(d.r.outNext, d.r.outStart);
        EXPECT_EQ(d.r.state, DEC_DELIVER);
        EXPECT_EQ(d.r.outStart[0], 0x61);
    }
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Produced(), 1u);
}

TEST(DecodeGif8, CodeBeyondTheTableWindsDown) {
    GifDecoder d(8, 0, PackGifCodes(8, {256, 97, 98, 300}));
    ASSERT_EQ(d.Step(), LZW_OUTPUT_FULL);
    EXPECT_EQ(d.Output(), (Bytes{0x61, 0x62}));  // not reset
    EXPECT_EQ(d.r.state, DEC_DELIVER);
    d.NewOutput();
    EXPECT_EQ(d.Step(), LZW_ERR_CODE);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.r.state, DEC_DONE);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
}

// ---------------------------------------------------------------------------
// Packed pixels.

struct PackedCase {
    uint32_t bps;
    uint16_t rowPixels;
    Bytes stream;
    Bytes out;
    uint16_t pixelCount;
};

const PackedCase kPacked[] = {
    {1, 3, {0x0C, 0x62, 0x51}, {0xA0, 0xA0}, 0},
    {1, 0, {0x8C, 0x03, 0x09, 0x05}, {0xF0}, 8},
    {1, 4, {0x8C, 0x03, 0x09, 0x05}, {0xF0, 0x00}, 0},
    {1, 6, {0x84, 0x11, 0x51}, {0x0C}, 0},
    {1, 4, {0x84, 0x11, 0x51}, {0x00, 0xC0}, 0},
    {1, 5, {0x84, 0x11, 0x51}, {0x08, 0x80}, 0},
    // A partly filled byte that is all the decoder holds is still padded and
    // delivered at the end code.
    {1, 0, {0x84, 0x11, 0x51}, {0x0C}, 8},
    {2, 0, {0x44, 0x34, 0x05}, {0x1B}, 4},
    {2, 0, {0x9C, 0x02, 0x53}, {0xE4, 0xC0}, 8},
    {2, 3, {0x9C, 0x02, 0x53}, {0xE4, 0x30}, 0},
    {4, 0, {0x30, 0x88, 0x41, 0x22}, {0x12, 0x34}, 4},
    {4, 0, {0x30, 0x88, 0x11, 0x01}, {0x12, 0x30}, 4},
    {4, 2, {0x30, 0x88, 0x11, 0x01}, {0x12, 0x30}, 0},
    {4, 0, {0x30, 0x88, 0x41, 0x4A, 0x04}, {0x12, 0x34, 0x50}, 6},
    {4, 3, {0x30, 0x88, 0x41, 0x4A, 0x04}, {0x12, 0x30, 0x45}, 2},
};

std::string Describe(const PackedCase &c) {
    return std::to_string(c.bps) + " bits, rowPixels " + std::to_string(c.rowPixels) + ", " + Hex(c.stream);
}

TEST(DecodeGifPacked, KnownStreams) {
    for (const PackedCase &c : kPacked) {
        GifDecoder d(c.bps, c.rowPixels, c.stream);
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA) << Describe(c);
        EXPECT_EQ(Hex(d.Output()), Hex(c.out)) << Describe(c);
        EXPECT_EQ(d.r.state, DEC_DONE) << Describe(c);
        EXPECT_EQ(d.BitPosition(), 0) << Describe(c);
        EXPECT_EQ(d.r.pixelCount, c.pixelCount) << Describe(c);
        // The reference agrees (it is used for every other stream here).
        EXPECT_EQ(Hex(GifReferenceOutput(c.bps, c.rowPixels, c.stream)), Hex(c.out)) << Describe(c);
    }
}

TEST(DecodeGifPacked, KnownStreamsThroughOneBytePiecesAndOutputs) {
    for (const PackedCase &c : kPacked) {
        for (const auto &cut : {std::make_pair(Cuts::Fixed(1), std::size_t{100}),
                                std::make_pair(Cuts::Whole(), std::size_t{1}),
                                std::make_pair(Cuts::Fixed(1), std::size_t{1}),
                                std::make_pair(Cuts::Fixed(2), std::size_t{2})}) {
            DecodeSetup setup;
            setup.mode = LZW_MODE_GIF;
            setup.bitsPerSample = c.bps;
            setup.rowPixels = c.rowPixels;
            const DecodeOutcome o = DecodeStream(setup, c.stream, cut.first, cut.second, false, true);
            EXPECT_EQ(o.result, LZW_END_OF_DATA) << Describe(c);
            EXPECT_EQ(Hex(o.out), Hex(c.out)) << Describe(c) << " pieces " << cut.first.size << " out "
                                              << cut.second;
        }
    }
}

// 30 88 41, the first three bytes of 30 88 41 4A 04 (4 bits: 1, 2, 3, 4, 5):
// the codes for 1, 2, 3 and 4 bits of the next. One complete byte is staged
// and one pixel waits in the next; the flush pads and delivers both.
TEST(DecodeGifPacked, CutOffStreamAndItsFlush) {
    GifDecoder d(4, 0, {0x30, 0x88, 0x41});
    ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.Staged(), 1u);
    EXPECT_EQ(d.BitPosition(), 4);
    EXPECT_EQ(d.r.state, DEC_MID_CODE);
    ASSERT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(d.Output(), (Bytes{0x12, 0x30}));
    EXPECT_EQ(d.BitPosition(), 0);
    EXPECT_EQ(d.r.pixelCount, 4);
    // The padded places were the stream's next pixels: it cannot go on.
    EXPECT_EQ(d.r.state, DEC_FLUSHED);
    KelLzwRecord before;
    std::memcpy(&before, &d.r, sizeof before);
    EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(std::memcmp(&before, &d.r, sizeof before), 0);
}

// A partly filled byte that is all the decoder holds, when the end code is
// missing: the flush pads and delivers it too. 84 11 without its last byte
// holds the codes 4, 0, 6, 0, 1: the pixels 0 0 0 0 1.
TEST(DecodeGifPacked, FlushDeliversAPartlyFilledByteAlone) {
    struct Case {
        uint16_t rowPixels;
        Bytes out;
        uint16_t pixelCount;
    } cases[] = {{0, {0x08}, 8}, {6, {0x08}, 0}, {3, {0x00, 0x40}, 0}, {100, {0x08}, 8}};
    for (const Case &c : cases) {
        GifDecoder d(1, c.rowPixels, {0x84, 0x11});
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT) << c.rowPixels;
        EXPECT_EQ(d.Produced(), 0u);
        ASSERT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK) << c.rowPixels;
        EXPECT_EQ(Hex(d.Output()), Hex(c.out)) << c.rowPixels;
        EXPECT_EQ(d.BitPosition(), 0) << c.rowPixels;
        EXPECT_EQ(d.r.pixelCount, c.pixelCount) << c.rowPixels;
    }
}

// The same after a delivery that emptied the staging area: more than 4,096
// bytes staged go out, then a few pixels start a byte that the end code (or
// the flush) completes. Every pixel count around the batch, at every depth.
TEST(DecodeGifPacked, LastPartlyFilledByteAfterABatch) {
    for (uint32_t bps : {1u, 2u, 4u}) {
        const std::size_t perByte = 8 / bps;
        for (std::size_t extra = 0; extra < 3 * perByte; ++extra) {
            std::vector<uint8_t> px;
            const std::size_t n = 4097 * perByte + extra;
            for (std::size_t i = 0; i < n; ++i) px.push_back(static_cast<uint8_t>((i * 7 + i / 13) % (bps == 1 ? 2 : 1u << bps)));
            for (bool endCode : {true, false}) {
                GifEncodeOptions o;
                o.endCode = endCode;
                const Bytes s = GifEncodeReference(bps, px, o);
                const Bytes want = PackPixelsReference(bps, px, 0).bytes;
                DecodeSetup setup;
                setup.mode = LZW_MODE_GIF;
                setup.bitsPerSample = bps;
                const DecodeOutcome o1 = DecodeStream(setup, s, Cuts::Whole(), 65535);
                EXPECT_EQ(o1.result, endCode ? LZW_END_OF_DATA : LZW_NEED_INPUT);
                ASSERT_EQ(o1.out.size(), want.size()) << bps << " bits, " << n << " pixels";
                EXPECT_TRUE(o1.out == want) << bps << " bits, " << n << " pixels";
            }
        }
    }
}

TEST(DecodeGifPacked, InvalidCodeWindsDownWithTheLastBytePadded) {
    // 1 bit: 4, 1, 1, 1 in 3 bits, then 15 in 4 bits, above nextCode 8.
    GifDecoder d(1, 0, {0x4C, 0xF2});
    ASSERT_EQ(d.Step(), LZW_OUTPUT_FULL);
    EXPECT_EQ(d.Output(), Bytes{0xE0});
    EXPECT_EQ(d.r.state, DEC_DELIVER);
    EXPECT_EQ(d.BitPosition(), 0);
    d.NewOutput();
    EXPECT_EQ(d.Step(), LZW_ERR_CODE);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.r.state, DEC_DONE);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
}

// A string of 300 pixels within a row adds 300 to pixelCount. Zeros only:
// the codes 0, 6, 7, 8, ... stand for strings of 1, 2, 3, 4, ... pixels;
// the input is cut right after the code of 299 pixels and right after the
// code of 300.
TEST(DecodeGifPacked, LongStringAdvancesThePixelCount) {
    for (uint16_t rowPixels : {uint16_t{0}, uint16_t{60000}}) {
        std::vector<int> codes = {4, 0};
        for (int c = 6; c < 6 + 299; ++c) codes.push_back(c);
        LsbWriter w;
        GifDecoderView v(2);
        std::size_t end299 = 0;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            w.Put(codes[i], v.Width());
            v.Saw(codes[i]);
            if (i + 2 == codes.size()) end299 = w.Bits();
        }
        const std::size_t end300 = w.Bits();
        w.Put(5, v.Width());
        const Bytes s = w.Finish();
        const std::size_t cut1 = (end299 + 7) / 8, cut2 = (end300 + 7) / 8;
        ASSERT_LT(cut1, cut2);
        GifDecoder d(2, rowPixels, Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut1)), 60000);
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
        EXPECT_EQ(d.r.pixelCount, 299 * 300 / 2);
        d.Lend(s.data() + cut1, cut2 - cut1);
        ASSERT_EQ(d.Step(), LZW_NEED_INPUT);
        EXPECT_EQ(d.r.pixelCount, 300 * 301 / 2);
        d.Lend(s.data() + cut2, s.size() - cut2);
        ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
        EXPECT_EQ(d.Produced(), (300u * 301 / 2 + 3) / 4);
    }
}

// At 1 bit the roots are 0 to 3; the upper bit of a 2 or a 3 falls into the
// place of the pixel before it, or outside the byte for a byte's first.
TEST(DecodeGifPacked, OneBitRootsTwoAndThree) {
    const std::vector<int> codes = {4, 3, 2, 1, 3, 0, 2, 5};
    const Bytes s = PackGifCodes(1, codes);
    // The pixels 3 2 1 3 0 2 at the positions 7 to 2: 3 at 7 gives 0x80,
    // 2 at 6 0x80, 1 at 5 0x20, 3 at 4 0x30, 2 at 2 0x08.
    GifDecoder d(1, 0, s);
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(Hex(d.Output()), Hex(Bytes{0xB8}));
    EXPECT_EQ(Hex(GifReferenceOutput(1, 0, s)), Hex(Bytes{0xB8}));
}

// The row count and the partly filled byte belong to the record, not to a
// stream: a restart on the same block continues the row where the last
// stream left it (padded places counted).
TEST(DecodeGifPacked, RestartContinuesTheRow) {
    GifDecoder d(1, 10, PackGifCodes(1, {4, 1, 0, 1, 5}));  // 1 0 1
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), Bytes{0xA0});
    EXPECT_EQ(d.r.pixelCount, 8);
    ASSERT_EQ(KelLzwDecodeInitNoMalloc(&d.r), LZW_OK);
    EXPECT_EQ(d.r.pixelCount, 8);
    EXPECT_EQ(d.r.rowPixels, 10);
    const Bytes second = PackGifCodes(1, {4, 1, 1, 1, 1, 1, 5});  // five 1s: two end the row
    KelLzwDecodeInitInputData(&d.r, static_cast<uint32_t>(second.size()), second.data());
    d.NewOutput();
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(Hex(d.Output()), Hex(Bytes{0xC0, 0xE0}));
    EXPECT_EQ(d.r.pixelCount, 8);
}

// Mode 1 delivers nothing before a return for input: a stream of fewer than
// 4,097 output bytes fed a byte at a time reaches the caller all at once, at
// its end code; a longer one in batches of more than 4,096 bytes.
TEST(DecodeGifPacked, OutputComesInBatchesOnly) {
    for (uint32_t bps : {1u, 2u, 4u, 8u}) {
        const std::size_t perByte = 8 / bps;
        for (std::size_t bytes : {std::size_t{4000}, std::size_t{9000}}) {
            std::vector<uint8_t> px(bytes * perByte);
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 % (bps == 1 ? 2 : 1u << bps));
            const Bytes s = GifEncodeReference(bps, px);
            KelLzwRecord r{};
            ASSERT_EQ(KelLzwDecodeInit(&r, LZW_MODE_GIF), LZW_OK);
            ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&r, bps), LZW_OK);
            Bytes out(65535);
            KelLzwDecodeInitInputData(&r, 1, s.data());
            KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            std::vector<std::size_t> deliveries;
            std::size_t pos = 1, before = 0;
            int32_t res;
            while ((res = KelLzwDecode(&r)) == LZW_NEED_INPUT && pos < s.size()) {
                const std::size_t now = static_cast<std::size_t>(r.outNext - r.outStart);
                if (now != before) deliveries.push_back(now - before);
                before = now;
                r.inStart = r.inNext = s.data() + pos;
                r.inEnd = r.inStart + 1;
                r.inLeft = 1;
                ++pos;
            }
            ASSERT_EQ(res, LZW_END_OF_DATA) << bps;
            deliveries.push_back(static_cast<std::size_t>(r.outNext - r.outStart) - before);
            EXPECT_TRUE(Bytes(r.outStart, r.outNext) == PackPixelsReference(bps, px, 0).bytes) << bps;
            for (std::size_t i = 0; i + 1 < deliveries.size(); ++i) EXPECT_GT(deliveries[i], 4096u) << bps;
            if (bytes < 4097) {
                EXPECT_EQ(deliveries.size(), 1u) << bps;
            }
            KelLzwDecodeDone(&r);
        }
    }
}

// ---------------------------------------------------------------------------
// Codes that go on at a full table until a late clear code.

std::vector<uint8_t> TablePixels(uint32_t bps, std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const unsigned values = bps == 1 ? 2 : 1u << bps;
    std::vector<uint8_t> px(n);
    for (std::size_t i = 0; i < n; ++i) px[i] = static_cast<uint8_t>(rng() % 5 == 0 ? rng() % values : (i / 9) % values);
    return px;
}

TEST(DecodeGifDeferredClear, StreamsThatFillTheTableDecodeToTheirPixels) {
    for (uint32_t bps : {1u, 2u, 4u, 8u}) {
        const std::vector<uint8_t> px = TablePixels(bps, 120000, bps);
        for (int defer : {1, 37, 5000, -1}) {
            GifEncodeOptions o;
            o.deferClear = defer;
            const Bytes s = GifEncodeReference(bps, px, o);
            const GifDecoded ref = GifDecodeReference(bps, s);
            ASSERT_EQ(ref.end, GifEnd::kEndCode);
            ASSERT_EQ(ref.maxNextCode, 4096);
            for (uint16_t rowPixels : {uint16_t{0}, uint16_t{333}}) {
                DecodeSetup setup;
                setup.mode = LZW_MODE_GIF;
                setup.bitsPerSample = bps;
                setup.rowPixels = rowPixels;
                const Bytes want = PackPixelsReference(bps, px, rowPixels).bytes;
                for (const Cuts &cuts : {Cuts::Fixed(65535), Cuts::Random(700, 5)}) {
                    const DecodeOutcome d = DecodeStream(setup, s, cuts, 4099);
                    EXPECT_EQ(d.result, LZW_END_OF_DATA) << bps << " bits, defer " << defer;
                    ASSERT_EQ(d.out.size(), want.size()) << bps << " bits, defer " << defer;
                    EXPECT_TRUE(d.out == want) << bps << " bits, defer " << defer << " rowPixels " << rowPixels;
                }
            }
        }
    }
}

// At a full table a code below nextCode decodes, becomes the previous code
// and adds nothing; the table stays at 4,096 codes and 12 bits. Codes above
// nextCode just short of a full table are still refused.
TEST(DecodeGifDeferredClear, FullTableCodesAddNothing) {
    std::vector<int> codes = {256};
    GifDecoderView v(8);
    v.Saw(256);
    for (int i = 0; v.NextCode() < 4096; ++i) {
        codes.push_back(i % 256);
        v.Saw(i % 256);
    }
    std::vector<int> full = codes;
    for (int c : {4095, 300, 258, 100, 4095, 4000, 7, 4095}) full.push_back(c);
    full.push_back(257);
    const Bytes s = PackGifCodes(8, full);
    const GifDecoded ref = GifDecodeReference(8, s);
    ASSERT_EQ(ref.end, GifEnd::kEndCode);
    GifDecoder d(8, 0, s, 65535);
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.r.nextCode, 4096);
    EXPECT_EQ(d.r.codeWidth, 12);
    EXPECT_TRUE(d.Output() == ref.pixels);

    // One entry short of a full table, 4095 lies above nextCode 4094.
    std::vector<int> shortOf(codes.begin(), codes.end() - 2);
    GifDecoderView v2(8);
    for (int c : shortOf) v2.Saw(c);
    ASSERT_EQ(v2.NextCode(), 4094);
    shortOf.push_back(4095);
    const Bytes bad = PackGifCodes(8, shortOf);
    const GifDecoded refBad = GifDecodeReference(8, bad);
    ASSERT_EQ(refBad.end, GifEnd::kErrWound);
    DecodeSetup setup;
    setup.mode = LZW_MODE_GIF;
    const DecodeOutcome o = DecodeStream(setup, bad, Cuts::Whole(), 65535);
    EXPECT_EQ(o.result, LZW_ERR_CODE);
    EXPECT_EQ(o.rec.state, DEC_DONE);
    EXPECT_TRUE(o.out == refBad.pixels);
}

// ---------------------------------------------------------------------------
// A stream without its leading clear code.

TEST(DecodeGifNoLeadingClear, FirstRootIsReadAsIfAClearCodeCameFirst) {
    {
        GifDecoder d(8, 0, PackGifCodes(8, {65, 66, 258, 257}));
        ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
        EXPECT_EQ(d.Output(), (Bytes{0x41, 0x42, 0x41, 0x42}));
        EXPECT_EQ(d.r.nextCode, 260);
    }
    {
        // At 1 bit the roots 2 and 3 count as roots too.
        GifDecoder d(1, 0, PackGifCodes(1, {3, 1, 6, 5}));
        ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
        EXPECT_EQ(Hex(d.Output()), Hex(GifReferenceOutput(1, 0, PackGifCodes(1, {3, 1, 6, 5}))));
    }
    for (uint32_t bps : {1u, 2u, 4u, 8u}) {
        const std::vector<uint8_t> px = TablePixels(bps, 30000, 7 + bps);
        GifEncodeOptions o;
        o.leadingClear = false;
        const Bytes s = GifEncodeReference(bps, px, o);
        for (uint16_t rowPixels : {uint16_t{0}, uint16_t{77}}) {
            DecodeSetup setup;
            setup.mode = LZW_MODE_GIF;
            setup.bitsPerSample = bps;
            setup.rowPixels = rowPixels;
            const Bytes want = PackPixelsReference(bps, px, rowPixels).bytes;
            for (const Cuts &cuts : {Cuts::Whole(), Cuts::Fixed(1), Cuts::Random(50, 3)}) {
                const DecodeOutcome d = DecodeStream(setup, s, cuts, 777, false, true);
                EXPECT_EQ(d.result, LZW_END_OF_DATA) << bps;
                EXPECT_TRUE(d.out == want) << bps << " bits, rowPixels " << rowPixels << " cuts " << cuts.size;
            }
        }
    }
}

// Any other first code but the clear code, the end code included, is
// refused at once with nothing delivered, and the decoder is finished.
TEST(DecodeGifNoLeadingClear, OtherFirstCodesAreRefusedAtOnce) {
    struct Case {
        uint32_t bps;
        Bytes stream;
    } cases[] = {
        {8, {0x01, 0x01}},  // the end code, then 0x80 bits
        {8, PackGifCodes(8, {258, 65, 257})},
        {8, PackGifCodes(8, {511, 65, 257})},
        {4, PackGifCodes(4, {17, 1, 17})},
        {4, PackGifCodes(4, {18, 1, 17})},
        {4, PackGifCodes(4, {31, 1, 17})},
        {2, PackGifCodes(2, {5, 1, 5})},
        {2, PackGifCodes(2, {7, 1, 5})},
        {1, PackGifCodes(1, {5, 1, 5})},
        {1, PackGifCodes(1, {6, 1, 5})},
    };
    for (const Case &c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            GifDecoder d(c.bps, 0, piece ? Bytes(c.stream.begin(), c.stream.begin() + 1) : c.stream);
            int32_t res = d.Step();
            if (piece && res == LZW_NEED_INPUT) {
                EXPECT_EQ(d.r.state, DEC_MID_CLEAR);
                d.Lend(c.stream.data() + 1, c.stream.size() - 1);
                res = d.Step();
            }
            EXPECT_EQ(res, LZW_ERR_CODE) << c.bps << " bits, " << Hex(c.stream);
            EXPECT_EQ(d.r.state, DEC_DONE) << Hex(c.stream);
            EXPECT_EQ(d.Produced(), 0u) << Hex(c.stream);
            EXPECT_EQ(d.Staged(), 0u) << Hex(c.stream);
            EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
        }
    }
}

// TIFF order keeps its rule: the first code must be the clear code.
TEST(DecodeGifNoLeadingClear, TiffOrderStillNeedsTheClearCode) {
    const Bytes s = {0x20, 0x90, 0xA0, 0x20};  // 65, 66, 257 at 9 bits, most significant bit first
    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
        KelLzwDecodeSetBitsPerSample(&r, 8);
        KelLzwDecodeSetSamplesPerPixel(&r, 1);
        uint8_t out[16];
        KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(s.size()), s.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        EXPECT_EQ(KelLzwDecode(&r), LZW_ERR_CODE);
        EXPECT_EQ(r.outNext, r.outStart);
        KelLzwDecodeDone(&r);
    }
}

// ---------------------------------------------------------------------------
// No end-of-stream guesses in GIF order: a data code equal to twice the end
// code, the first code read after the width grows, ending in the last byte
// of an input piece, with only zero bits after it in that byte, is a data
// code like any other.

TEST(DecodeGifLookAlike, TwiceTheEndCodeAfterAWidthGrowthIsData) {
    struct Case {
        uint32_t bps;
        int width;  // the width that has just been reached
    } cases[] = {{8, 11}, {8, 12}, {4, 7}, {4, 8}, {4, 12}, {2, 5}, {2, 6}, {2, 12}, {1, 5}, {1, 9}, {1, 12}};
    for (const Case &c : cases) {
        const GifCodeSpace cs(c.bps);
        const int lookAlike = 2 * cs.eoi;
        for (int leading = 0; leading < 8; ++leading) {
            std::vector<int> codes(static_cast<std::size_t>(leading), cs.clear);
            codes.push_back(cs.clear);
            GifDecoderView v(c.bps);
            for (int cc : codes) v.Saw(cc);
            int i = 0;
            while (v.Width() < c.width) {
                const int root = (i++ * 5 + 1) % cs.clear;
                codes.push_back(root);
                v.Saw(root);
            }
            ASSERT_EQ(v.NextCode(), (1 << c.width) / 2);
            LsbWriter w;
            GifDecoderView wv(c.bps);
            for (int cc : codes) {
                w.Put(cc, wv.Width());
                wv.Saw(cc);
            }
            w.Put(lookAlike, wv.Width());
            wv.Saw(lookAlike);
            const std::size_t endBit = w.Bits();
            codes.push_back(lookAlike);
            // Zero bits follow it: root 0, then a few more codes.
            for (int cc : {0, 1, 0, lookAlike, cs.eoi}) codes.push_back(cc);
            const Bytes s = PackGifCodes(c.bps, codes);
            const std::size_t cut = (endBit + 7) / 8;
            ASSERT_LT(cut, s.size());
            if (cut == 8192 || cut == 32000) continue;
            const GifDecoded ref = GifDecodeReference(c.bps, s);
            ASSERT_EQ(ref.end, GifEnd::kEndCode);
            const Bytes want = PackPixelsReference(c.bps, ref.pixels, 0).bytes;
            DecodeSetup setup;
            setup.mode = LZW_MODE_GIF;
            setup.bitsPerSample = c.bps;
            const DecodeOutcome o = DecodeStream(setup, s, Cuts::Fixed(cut), 65535);
            EXPECT_EQ(o.result, LZW_END_OF_DATA) << c.bps << " bits, width " << c.width << ", cut " << cut;
            EXPECT_TRUE(o.out == want) << c.bps << " bits, width " << c.width << ", cut " << cut << ": "
                                       << o.out.size() << " of " << want.size() << " bytes";
        }
    }
}

// ---------------------------------------------------------------------------
// Depths.

// Fills what the library leaves unwritten at set-up (entries above the
// roots, staging, working copy) so that the block can be compared.
void FillUnwritten(KelLzwRecord &r) {
    uint8_t *block = reinterpret_cast<uint8_t *>(r.prefix);
    const std::size_t roots = 256;  // root entries set-up writes in every mode
    std::memset(r.prefix + roots, 0xC3, (4096 - roots) * 2);
    std::memset(r.suffix + roots, 0xC3, 4096 - roots);
    std::memset(r.length + roots, 0xC3, (4096 - roots) * 2);
    std::memset(block + 20480, 0xC3, kDecoderBlockBytes - 20480);
}

TEST(DecodeGifDepth, BadDepthsAreRefusedAndWriteNothing) {
    const uint32_t bad[] = {0, 9, 10, 12, 16, 32, 255, 256, 0x10000001, 0x10000002,
                            0x10000004, 0x10000008, 0x80000008, 0xFFFFFFFF};
    for (uint32_t start : {1u, 2u, 4u, 8u, 5u}) {
        for (uint32_t b : bad) {
            KelLzwRecord r{};
            ASSERT_EQ(KelLzwDecodeInit(&r, LZW_MODE_GIF), LZW_OK);
            ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&r, start), LZW_OK);
            FillUnwritten(r);
            const Bytes blockBefore(reinterpret_cast<uint8_t *>(r.prefix),
                                    reinterpret_cast<uint8_t *>(r.prefix) + kDecoderBlockBytes);
            KelLzwRecord before;
            std::memcpy(&before, &r, sizeof r);
            EXPECT_EQ(KelLzwDecodeSetBitsPerSample(&r, b), LZW_ERR_CODE) << std::hex << b;
            EXPECT_EQ(r.bitsPerSample, b);
            // Nothing else in the record, nothing in the block.
            r.bitsPerSample = before.bitsPerSample;
            EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << std::hex << b;
            r.bitsPerSample = b;
            const Bytes blockAfter(reinterpret_cast<uint8_t *>(r.prefix),
                                   reinterpret_cast<uint8_t *>(r.prefix) + kDecoderBlockBytes);
            EXPECT_TRUE(blockBefore == blockAfter) << std::hex << b;

            // With no worker for the depth, decoding does nothing.
            const Bytes s = {0x00, 0x0F, 0x04, 0x04};
            uint8_t out[8];
            KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(s.size()), s.data());
            KelLzwDecodeInitOutputData(&r, sizeof out, out);
            std::memcpy(&before, &r, sizeof r);
            EXPECT_EQ(KelLzwDecode(&r), LZW_OK) << std::hex << b;
            EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << std::hex << b;

            // A good depth afterwards works as usual.
            ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&r, 8), LZW_OK);
            KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(s.size()), s.data());
            EXPECT_EQ(KelLzwDecode(&r), LZW_END_OF_DATA);
            EXPECT_EQ(Bytes(r.outStart, r.outNext), Bytes{0x07});
            KelLzwDecodeDone(&r);
        }
    }
}

TEST(DecodeGifDepth, SetBitsPerSampleOnAReleasedRecord) {
    for (uint32_t b : {1u, 2u, 4u, 8u, 3u}) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, LZW_MODE_GIF), LZW_OK);
        KelLzwDecodeDone(&r);
        ASSERT_EQ(r.prefix, nullptr);
        EXPECT_EQ(KelLzwDecodeSetBitsPerSample(&r, b), LZW_ERR_CODE) << b;
    }
}

// The code space of every depth, and the roots rewritten for it.
TEST(DecodeGifDepth, CodeSpaceAndRoots) {
    struct Case {
        uint32_t bps;
        int32_t clear, width;
    } cases[] = {{1, 4, 3}, {2, 4, 3}, {3, 8, 4}, {4, 16, 5}, {5, 32, 6}, {6, 64, 7}, {7, 128, 8}, {8, 256, 9}};
    for (const Case &c : cases) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, LZW_MODE_GIF), LZW_OK);
        EXPECT_EQ(r.earlyChange, 1);
        EXPECT_EQ(r.samplesPerPixel, 0u);
        EXPECT_EQ(r.bitCount, 8);
        ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&r, c.bps), LZW_OK);
        EXPECT_EQ(r.clearCode, c.clear);
        EXPECT_EQ(r.eoiCode, c.clear + 1);
        EXPECT_EQ(r.nextCode, c.clear + 2);
        EXPECT_EQ(r.initialWidth, c.width);
        EXPECT_EQ(r.codeWidth, c.width);
        for (int32_t i = 0; i < c.clear; ++i) {
            EXPECT_EQ(r.suffix[i], static_cast<uint8_t>(i));
            EXPECT_EQ(r.length[i], 1);
            EXPECT_EQ(r.prefix[i], LZW_NO_CODE);
        }
        KelLzwDecodeDone(&r);
    }
}

}  // namespace
