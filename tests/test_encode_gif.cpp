// GIF-order encoding (mode 1): exact streams at every depth, with and
// without rows; the record fields after each call; code widths and clear
// codes over long inputs, read back by a code scanner of its own; the same
// stream through every cut of input and output; refused depths; round trips
// through the mode-1 decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "code_stream.h"
#include "gif_codes.h"
#include "lzw_driver.h"
#include "stream_checks.h"

using namespace rivurov_test;

namespace {

[[noreturn]] void Throw(const char *what, const char *cond) {
    throw std::runtime_error(std::string(what) + " (" + cond + ")");
}

// One whole mode-1 stream through the checked call loop: input pieces from
// `in`, output buffers of outSize bytes (random sizes 1 .. outSize when
// outRandom), the record moved between calls when asked.
Bytes EncodeGif(const Bytes &data, uint32_t bits, uint16_t rowPixels = 0, const Cuts &in = Cuts::Whole(),
                std::size_t outSize = 65535, bool outRandom = false, bool moveRecord = false,
                uint32_t outSeed = 7) {
    EncodeRun run;
    run.mode = LZW_MODE_GIF;
    run.bitsPerSample = bits;
    run.rowPixels = rowPixels;
    run.moveRecord = moveRecord;
    PieceSizer pieces(in);
    std::mt19937 rng(outSeed);
    return CheckedEncodeRun(
        data, run, [&](std::size_t remaining) { return pieces.Next(remaining); },
        [&]() -> std::size_t {
            return outRandom ? std::uniform_int_distribution<std::size_t>(1, outSize)(rng) : outSize;
        },
        Throw);
}

std::vector<uint8_t> RandomSamples(std::size_t n, uint32_t bits, uint32_t seed) {
    std::vector<uint8_t> v = RandomBytes(n, seed);
    for (uint8_t &x : v) x = static_cast<uint8_t>(x & ((1u << bits) - 1));
    return v;
}

// Samples in runs and repeated patterns, so that strings grow long.
std::vector<uint8_t> PatternSamples(std::size_t n, uint32_t bits, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint8_t a = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
        const std::size_t len = 1 + rng() % 40;
        for (std::size_t i = 0; i < len && v.size() < n; ++i)
            v.push_back(static_cast<uint8_t>((a + (i % 3 == 0 ? 1 : 0)) & ((1u << bits) - 1)));
    }
    return v;
}

KelLzwRecord GifRecord(uint32_t bits) {
    KelLzwRecord r{};
    EXPECT_EQ(KelLzwEncodeInit(&r, LZW_MODE_GIF), LZW_OK);
    EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, bits), LZW_OK);
    return r;
}

struct StreamCase {
    const char *name;
    uint32_t bits;
    uint16_t rowPixels;
    Bytes data;
    Bytes stream;
    uint16_t pixelCount;  // after the last KelLzwEncode
};

const StreamCase kStreams[] = {
    // Codes 256, 257 in 9 bits.
    {"8-bit, empty input", 8, 0, {}, {0x00, 0x03, 0x02}, 0},
    // Codes 256, 7, 257.
    {"8-bit, one byte", 8, 0, {0x07}, {0x00, 0x0F, 0x04, 0x04}, 0},
    // Codes 256, 65, 66, 258, 260, 257.
    {"8-bit, ABABABA", 8, 0, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}, {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20}, 0},
    // Codes 4, 5 in 3 bits.
    {"1-bit, empty input", 1, 0, {}, {0x2C}, 0},
    // Codes 4, 1, 6, 1 in 3 bits, then 0, 9, 0, 5 in 4 bits (entry 8 added
    // after the fourth code).
    {"1-bit, F0", 1, 0, {0xF0}, {0x8C, 0x03, 0x09, 0x05}, 8},
    // Rows 1 1 1 1 and 0 0 0 0: the same samples.
    {"1-bit, rows of 4, F0 0F", 1, 4, {0xF0, 0x0F}, {0x8C, 0x03, 0x09, 0x05}, 0},
    // Samples 1 0 1 | 1 0 1: codes 4, 1, 0, 1 in 3 bits, then 6, 1, 5 in 4.
    {"1-bit, rows of 3, A0 A0", 1, 3, {0xA0, 0xA0}, {0x0C, 0x62, 0x51}, 0},
    // Samples 0 0 0 0 1 1: codes 4, 0, 6, 0 in 3 bits, then 1, 1, 5 in 4.
    {"1-bit, a row of 6, 0C", 1, 6, {0x0C}, {0x84, 0x11, 0x51}, 0},
    // Samples 0 1 2 3: codes 4, 0, 1, 2 in 3 bits, then 3, 5 in 4.
    {"2-bit, 1B", 2, 0, {0x1B}, {0x44, 0x34, 0x05}, 4},
    // Samples 1 2 3 4: codes 16, 1, 2, 3, 4, 17 in 5 bits.
    {"4-bit, 12 34", 4, 0, {0x12, 0x34}, {0x30, 0x88, 0x41, 0x22}, 4},
    // One byte a sample below 8 bits. Codes 8, 1, 2, 3, 9 in 4 bits.
    {"3-bit, 1 2 3", 3, 0, {1, 2, 3}, {0x18, 0x32, 0x09}, 0},
    // Codes 32, 31, 0, 33 in 6 bits.
    {"5-bit, 31 0", 5, 0, {31, 0}, {0xE0, 0x07, 0x84}, 0},
    // Codes 128, 127, 130, 129 in 8 bits; rowPixels is not read.
    {"7-bit, 127 127 127", 7, 5, {127, 127, 127}, {0x80, 0x7F, 0x82, 0x81}, 0},
};

TEST(EncodeGif, KnownStreams) {
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.name);
        KelLzwRecord r = GifRecord(c.bits);
        r.rowPixels = c.rowPixels;
        uint8_t out[16];
        KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(c.data.size()), c.data.data());
        KelLzwEncodeInitOutputData(&r, sizeof out, out);
        ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
        EXPECT_EQ(r.state, ENC_RUN);
        EXPECT_EQ(r.inLeft, 0);
        EXPECT_EQ(r.inNext, c.data.data() + c.data.size());
        EXPECT_EQ(r.samplesPerPixel, 0u);  // bit position: the next piece starts at its top
        EXPECT_EQ(r.pixelCount, c.pixelCount);
        EXPECT_EQ(r.rowPixels, c.rowPixels);
        ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
        EXPECT_EQ(Bytes(out, r.outNext), c.stream);
        EXPECT_EQ(r.bitCount, 0);
        EXPECT_EQ(r.prefix, nullptr);
        // The checked loop, every call through a 1-byte buffer and the input
        // a byte at a time, the record moved: the same bytes.
        EXPECT_EQ(EncodeGif(c.data, c.bits, c.rowPixels, Cuts::Fixed(1), 1, false, true), c.stream);
    }
}

TEST(EncodeGif, DoneWithoutAnEncodeCallWritesTheEndCodeAlone) {
    // 8 bits: code 257 in 9 bits; 1 and 2 bits: code 5 in 3; 4 bits: 17 in 5.
    const struct {
        uint32_t bits;
        Bytes stream;
    } cases[] = {{8, {0x01, 0x01}}, {1, {0x05}}, {2, {0x05}}, {4, {0x11}}};
    for (const auto &c : cases) {
        KelLzwRecord r = GifRecord(c.bits);
        uint8_t out[8];
        KelLzwEncodeInitOutputData(&r, sizeof out, out);
        ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
        EXPECT_EQ(Bytes(out, r.outNext), c.stream) << c.bits;
        EXPECT_EQ(r.prefix, nullptr);
    }
}

TEST(EncodeGif, SetBitsPerSampleGivesTheCodeSpace) {
    const struct {
        uint32_t bits;
        int32_t clear, initialWidth;
    } cases[] = {{1, 4, 3}, {2, 4, 3}, {3, 8, 4}, {4, 16, 5}, {5, 32, 6}, {6, 64, 7}, {7, 128, 8}, {8, 256, 9}};
    for (const auto &c : cases) {
        KelLzwRecord r = GifRecord(c.bits);
        EXPECT_EQ(r.bitsPerSample, c.bits);
        EXPECT_EQ(r.clearCode, c.clear);
        EXPECT_EQ(r.eoiCode, c.clear + 1);
        EXPECT_EQ(r.nextCode, c.clear + 2);
        EXPECT_EQ(r.initialWidth, c.initialWidth);
        EXPECT_EQ(r.codeWidth, c.initialWidth);
        EXPECT_EQ(r.widthLimit, 1 << c.initialWidth);
        EXPECT_EQ(r.earlyChange, 0);
        EXPECT_EQ(r.samplesPerPixel, 0u);
        KelLzwDecodeDone(&r);
    }
}

TEST(EncodeGif, FieldsAfterEveryCallThroughAOneByteBuffer) {
    // 4-bit samples 1 2 3 4 (stream 30 88 41 22, codes 16, 1, 2, 3, 4, 17 in
    // 5 bits). Through a one-byte output buffer the first call stops inside
    // code 3, with the fourth sample taken: the bit position is 8 and inNext
    // still points at the second byte, counted in inLeft.
    const Bytes data = {0x12, 0x34};
    KelLzwRecord r = GifRecord(4);
    uint8_t out[1];
    KelLzwEncodeInitInputData(&r, 2, data.data());
    KelLzwEncodeInitOutputData(&r, 1, out);

    ASSERT_EQ(KelLzwEncode(&r), LZW_OUTPUT_FULL);
    EXPECT_EQ(out[0], 0x30);
    EXPECT_EQ(r.outNext, r.outStart);
    EXPECT_EQ(r.state, ENC_MID_CODE);
    EXPECT_EQ(r.inByte, 4);  // the sample that ended the string, not yet in the table
    EXPECT_EQ(r.inNext, data.data() + 1);
    EXPECT_EQ(r.inLeft, 1);
    EXPECT_EQ(r.samplesPerPixel, 8u);
    EXPECT_EQ(r.pixelCount, 4);
    EXPECT_EQ(r.bitBuffer, 0x88);  // complete, waiting for room
    EXPECT_EQ(r.bitCount, 7);
    EXPECT_EQ(r.pendingBits, 4);
    EXPECT_EQ(r.pendingCode, 1);  // code 3 without its low bit
    EXPECT_EQ(r.nextCode, 20);

    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(Bytes(r.outStart, r.outNext), Bytes{0x88});
    EXPECT_EQ(r.state, ENC_RUN);
    EXPECT_EQ(r.inNext, data.data() + 2);
    EXPECT_EQ(r.inLeft, 0);
    EXPECT_EQ(r.samplesPerPixel, 0u);
    EXPECT_EQ(r.pixelCount, 4);
    EXPECT_EQ(r.bitBuffer, 0x01);
    EXPECT_EQ(r.bitCount, 4);
    EXPECT_EQ(r.prevCode, 4);
    EXPECT_EQ(r.nextCode, 21);

    // A further piece starts at its top bits and carries pixelCount on.
    const uint8_t more = 0x56;
    r.inStart = r.inNext = &more;
    r.inEnd = &more + 1;
    r.inLeft = 1;
    KelLzwEncodeInitOutputData(&r, 1, out);
    EXPECT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);  // codes 4 and 5: one byte completed
    EXPECT_EQ(Bytes(r.outStart, r.outNext), Bytes{0x41});
    EXPECT_EQ(r.inNext, &more + 1);
    EXPECT_EQ(r.samplesPerPixel, 0u);
    EXPECT_EQ(r.pixelCount, 6);
    KelLzwDecodeDone(&r);
}

TEST(EncodeGif, RowsCarryAcrossInputPieces) {
    // Rows of 5 two-bit samples take two bytes each, the last six bits of
    // the second byte skipped. A piece that ends inside a row leaves
    // pixelCount partway; the bit position is 0 at every return for input.
    const std::vector<uint8_t> samples = RandomSamples(5 * 40, 2, 3);
    const Bytes data = PackSamples(samples, 2, 5);
    ASSERT_EQ(data.size(), 80u);
    Bytes noisy = data;  // other bits in the skipped places change nothing
    for (std::size_t i = 1; i < noisy.size(); i += 2) noisy[i] = static_cast<uint8_t>(noisy[i] | 0x3F);
    const Bytes whole = EncodeGif(data, 2, 5);
    EXPECT_EQ(EncodeGif(noisy, 2, 5), whole);
    // The samples in rows of 4, one byte each, are the samples without rows.
    EXPECT_EQ(EncodeGif(PackSamples(samples, 2, 4), 2, 4), EncodeGif(PackSamples(samples, 2, 0), 2, 0));

    KelLzwRecord r = GifRecord(2);
    r.rowPixels = 5;
    Bytes out(256);
    KelLzwEncodeInitInputData(&r, 3, data.data());  // one row and half of the next
    KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(r.pixelCount, 4);  // the second row's first four samples
    EXPECT_EQ(r.samplesPerPixel, 0u);
    const Bytes rest(data.begin() + 3, data.end());
    r.inStart = r.inNext = rest.data();
    r.inEnd = rest.data() + rest.size();
    r.inLeft = static_cast<uint16_t>(rest.size());
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(r.pixelCount, 0);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    EXPECT_EQ(Bytes(out.data(), r.outNext), whole);
}

struct Depth {
    uint32_t bits;
    uint16_t rowPixels;
};

const Depth kDepths[] = {{8, 0}, {7, 0}, {6, 0}, {5, 0}, {4, 0}, {4, 37}, {3, 0},
                         {2, 0}, {2, 13}, {1, 0}, {1, 5}, {1, 61}};

// Whether a depth takes one sample per byte below 8 bits (3, 5, 6, 7).
bool OneSampleABelow8(uint32_t bits) { return 8 % bits != 0; }

// Long inputs at every depth: random samples fill the table fastest.
Bytes LongInput(const Depth &d, std::size_t bytes, uint32_t seed) {
    // (At 3 bits half as many again: 8 symbols fill the table with fewer
    // codes.)
    if (OneSampleABelow8(d.bits)) return RandomSamples(d.bits == 3 ? bytes * 3 / 2 : bytes, d.bits, seed);
    if (d.rowPixels == 0) return RandomBytes(bytes, seed);
    const std::size_t rowBytes = (d.rowPixels * d.bits + 7) / 8;
    const std::size_t rows = bytes / rowBytes + 1;
    return PackSamples(RandomSamples(rows * d.rowPixels, d.bits, seed), d.bits, d.rowPixels);
}

TEST(EncodeGif, CodeWidthsAndClearCodesOverLongInputs) {
    // Counting the first clear code as code 1, string code k adds entry
    // clearCode + k, so the first code at width w + 1 is code
    // 2^w - clearCode + 1 and the table is full at code 4,096 - clearCode:
    // the clear code is code 4,097 - clearCode, in 12 bits, and the code
    // after it is back at the initial width. Every later table goes the
    // same way, 4,096 - clearCode codes to a clear code.
    const struct {
        uint32_t bits;
        std::vector<std::pair<int, std::size_t>> firstOfWidth;  // width, code number
        std::size_t clearAt;
    } cases[] = {
        {8, {{10, 257}, {11, 769}, {12, 1793}}, 3841},
        {4, {{6, 17}, {7, 49}, {8, 113}, {12, 2033}}, 4081},
        {2, {{4, 5}, {5, 13}, {12, 2045}}, 4093},
        {1, {{4, 5}, {5, 13}, {12, 2045}}, 4093},
        {3, {{5, 9}, {6, 25}, {12, 2041}}, 4089},
        {5, {{7, 33}, {12, 2017}}, 4065},
        {6, {{8, 65}, {12, 1985}}, 4033},
        {7, {{9, 129}, {12, 1921}}, 3969},
    };
    for (const auto &c : cases) {
        const Bytes noise = OneSampleABelow8(c.bits) ? RandomSamples(40000, c.bits, c.bits) : RandomBytes(40000, c.bits);
        for (const Bytes &data : {noise, PackSamples(PatternSamples(400000, c.bits, 5), c.bits, 0)}) {
            SCOPED_TRACE(c.bits);
            const auto codes = ScanGifCodes(EncodeGif(data, c.bits), c.bits);
            const int clear = c.bits == 1 ? 4 : 1 << c.bits;
            const int initialWidth = (c.bits == 1 ? 2 : static_cast<int>(c.bits)) + 1;
            ASSERT_GT(codes.size(), 2 * c.clearAt);
            EXPECT_EQ(codes.back().code, clear + 1);
            auto firstOfWidth = [&](int w) {
                for (std::size_t i = 0; i < codes.size(); ++i)
                    if (codes[i].width == w) return i + 1;
                return std::size_t{0};
            };
            for (const auto &fw : c.firstOfWidth) EXPECT_EQ(firstOfWidth(fw.first), fw.second) << fw.first;
            for (int w = initialWidth + 1; w <= 12; ++w)
                EXPECT_EQ(firstOfWidth(w), static_cast<std::size_t>((1 << (w - 1)) - clear + 1)) << w;
            EXPECT_EQ(codes[0].code, clear);
            EXPECT_EQ(codes[0].width, initialWidth);
            // Clear codes exactly at every full table, nowhere else.
            for (std::size_t i = 1; i + 1 < codes.size(); ++i) {
                const bool due = i + 1 >= c.clearAt && (i + 1 - c.clearAt) % (c.clearAt - 1) == 0;
                ASSERT_EQ(codes[i].code == clear, due) << "code " << i + 1;
                if (due) {
                    ASSERT_EQ(codes[i].width, 12) << i + 1;
                    ASSERT_EQ(codes[i + 1].width, initialWidth) << i + 2;
                }
            }
        }
    }
}

TEST(EncodeGif, SameStreamThroughEveryCut) {
    for (const Depth &d : kDepths) {
        SCOPED_TRACE(testing::Message() << d.bits << "-bit, rows of " << d.rowPixels);
        // Short: split into two pieces at every byte.
        const Bytes shortData = LongInput(d, 90, 11);
        const Bytes shortWhole = EncodeGif(shortData, d.bits, d.rowPixels);
        for (std::size_t cut = 1; cut < shortData.size(); ++cut) {
            EncodeRun run;
            run.mode = LZW_MODE_GIF;
            run.bitsPerSample = d.bits;
            run.rowPixels = d.rowPixels;
            bool first = true;
            const Bytes s = CheckedEncodeRun(
                shortData, run,
                [&](std::size_t remaining) {
                    const std::size_t n = first ? cut : remaining;
                    first = false;
                    return n;
                },
                [] { return std::size_t{7}; }, Throw);
            ASSERT_EQ(s, shortWhole) << "cut at " << cut;
        }
        // Long, several full tables: output buffers of 1, 2 and 3 bytes and
        // of random sizes, input in pieces of 1 byte and of random sizes,
        // the record moved between calls.
        const Bytes data = LongInput(d, 24000, 12);
        const Bytes whole = EncodeGif(data, d.bits, d.rowPixels);
        EXPECT_GE(ScanGifCodes(whole, d.bits).size(), 2 * 4096u);
        for (std::size_t out : {1, 2, 3}) EXPECT_EQ(EncodeGif(data, d.bits, d.rowPixels, Cuts::Whole(), out), whole) << out;
        EXPECT_EQ(EncodeGif(data, d.bits, d.rowPixels, Cuts::Fixed(1), 65535), whole);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            EXPECT_EQ(EncodeGif(data, d.bits, d.rowPixels, Cuts::Random(700, seed), 40, true, true, seed), whole)
                << seed;
        }
    }
}

TEST(EncodeGif, Gif8ReadsNeitherRowsNorTheBitPosition) {
    const Bytes data = RandomBytes(3000, 4);
    const Bytes plain = EncodeGif(data, 8);
    KelLzwRecord r = GifRecord(8);
    r.rowPixels = 7;
    r.samplesPerPixel = 3;
    r.pixelCount = 2;
    Bytes out(8192);
    KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(data.size()), data.data());
    KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(r.samplesPerPixel, 3u);
    EXPECT_EQ(r.pixelCount, 2);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    EXPECT_EQ(Bytes(out.data(), r.outNext), plain);
}

TEST(EncodeGif, FlushStoresThePartialByteLowBitsFirst) {
    KelLzwRecord r = GifRecord(8);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    KelLzwEncodeInitInputData(&r, 0, out);
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);  // clear code 256: 0x00 and one bit
    EXPECT_EQ(r.bitBuffer, 0x01);
    EXPECT_EQ(r.bitCount, 1);
    ASSERT_EQ(KelLzwEncodeFlush(&r), LZW_OK);
    ASSERT_EQ(KelLzwEncodeFlush(&r), LZW_OK);
    EXPECT_EQ(Bytes(out, r.outNext), (Bytes{0x00, 0x01, 0x00}));
    KelLzwDecodeDone(&r);
}

// Values the mode-1 set-up call refuses: the whole 32-bit value counts.
const uint32_t kRefusedDepths[] = {0, 9, 10, 12, 16, 32, 0x101, 0x102, 0x104, 0x108, 0x80000008u, 0xFFFFFFFFu};

TEST(EncodeGif, SetBitsPerSampleRefusesOtherDepths) {
    for (uint32_t bits : kRefusedDepths) {
        for (uint32_t before : {8u, 2u}) {
            KelLzwRecord r = GifRecord(before);
            KelLzwRecord copy;
            std::memcpy(&copy, &r, sizeof r);
            EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, bits), LZW_ERR_CODE) << bits;
            EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0) << bits;
            KelLzwDecodeDone(&r);
        }
    }
    // Modes 2 and 3 store nothing, whatever the value.
    for (uint8_t mode : {uint8_t{2}, uint8_t{3}}) {
        for (uint32_t bits : {1u, 4u, 8u, 3u, 0xFFFFFFFFu}) {
            KelLzwRecord r{};
            ASSERT_EQ(KelLzwEncodeInit(&r, mode), LZW_OK);
            KelLzwRecord copy;
            std::memcpy(&copy, &r, sizeof r);
            EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, bits), LZW_OK);
            EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);
            KelLzwDecodeDone(&r);
        }
    }
}

TEST(EncodeGif, EncodeRefusesOtherDepthsWrittenIntoTheRecord) {
    const Bytes data = RandomBytes(500, 8);
    for (uint32_t bits : kRefusedDepths) {
        for (bool started : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << (started ? " mid-stream" : " at the start"));
            KelLzwRecord r = GifRecord(4);
            Bytes out(4096, 0xEE);
            KelLzwEncodeInitInputData(&r, 200, data.data());
            KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            if (started) {
                ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
            }
            const std::size_t written = static_cast<std::size_t>(r.outNext - r.outStart);
            r.inStart = r.inNext = data.data() + 200;
            r.inEnd = data.data() + data.size();
            r.inLeft = static_cast<uint16_t>(data.size() - 200);
            r.bitsPerSample = bits;
            KelLzwRecord copy;
            std::memcpy(&copy, &r, sizeof r);
            EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE);
            EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);
            for (std::size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
            // With the depth put back the stream goes on as if nothing had
            // happened.
            r.bitsPerSample = 4;
            ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
            ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
            const Bytes expect = started ? EncodeGif(data, 4, 0, Cuts::Fixed(200)) : EncodeGif(Bytes(data.begin() + 200, data.end()), 4);
            EXPECT_EQ(Bytes(out.data(), r.outNext), expect);
        }
    }
}

// One byte a sample at 3, 5, 6 and 7 bits: a byte of 2^bits or more is
// refused. The call that reaches it returns LZW_ERR_CODE with the record a
// call whose input ended just before it would have left (LZW_NEED_INPUT),
// except that inNext points at the byte and inLeft counts it and the rest.
// Calling again refuses again and changes nothing; Done then ends the
// stream after the bytes before it, and a caller that fixes or skips the
// byte goes on with the same stream.
struct NarrowRecordView {
    int32_t state, prevCode, pendingCode, nextCode, codeWidth, widthLimit, bitCount, pendingBits;
    uint8_t bitBuffer, inByte;
    std::ptrdiff_t inNext, outNext;
    uint16_t outLeft;
    bool operator==(const NarrowRecordView &o) const {
        return std::memcmp(this, &o, sizeof *this) == 0;
    }
};

NarrowRecordView ViewOf(const KelLzwRecord &r, const uint8_t *inBase, const uint8_t *outBase) {
    NarrowRecordView v;
    std::memset(&v, 0, sizeof v);
    v.state = r.state;
    v.prevCode = r.prevCode;
    v.pendingCode = r.pendingCode;
    v.nextCode = r.nextCode;
    v.codeWidth = r.codeWidth;
    v.widthLimit = r.widthLimit;
    v.bitCount = r.bitCount;
    v.pendingBits = r.pendingBits;
    v.bitBuffer = r.bitBuffer;
    v.inByte = r.inByte;
    v.inNext = r.inNext - inBase;
    v.outNext = r.outNext - outBase;
    v.outLeft = r.outLeft;
    return v;
}

TEST(EncodeGifNarrow, ByteBeyondTheCodeSizeIsRefused) {
    enum class Then { kDone, kFix, kSkip };
    struct Case {
        const char *name;
        uint32_t bits;
        std::size_t size, bad;  // input bytes, place of the refused byte
        uint8_t value;
        std::size_t firstPiece;  // bytes encoded in an earlier call (0: none)
        std::size_t out;         // output buffer size
        Then then;
    } cases[] = {
        {"3-bit, first byte", 3, 2000, 0, 8, 0, 65535, Then::kDone},
        {"3-bit, first byte, fixed", 3, 2000, 0, 255, 0, 65535, Then::kFix},
        {"5-bit, mid-buffer", 5, 5000, 2222, 32, 0, 65535, Then::kFix},
        {"5-bit, mid-buffer, small output", 5, 5000, 2222, 200, 0, 3, Then::kSkip},
        {"6-bit, last byte", 6, 3000, 2999, 64, 0, 65535, Then::kDone},
        {"6-bit, last byte, small output", 6, 3000, 2999, 65, 0, 1, Then::kFix},
        {"7-bit, first byte of a later piece", 7, 9000, 4000, 128, 4000, 65535, Then::kSkip},
        {"7-bit, past a full table", 7, 30000, 25000, 0xFF, 0, 65535, Then::kDone},
        {"7-bit, past a full table, output of 2", 7, 30000, 25000, 0x80, 0, 2, Then::kFix},
        {"3-bit, first byte of a later piece, done", 3, 600, 300, 9, 300, 7, Then::kDone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = RandomSamples(c.size, c.bits, c.bits * 7 + static_cast<uint32_t>(c.bad));
        for (std::size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<uint8_t>((1u << c.bits) - 1);
        data[c.bad] = c.value;
        Bytes out(200000, 0xEE), refOut(200000, 0xEE);
        // Two contexts in step: one given the input with the byte, the other
        // the same input ending just before it.
        KelLzwRecord r = GifRecord(c.bits), ref = GifRecord(c.bits);
        std::size_t made = 0, refMade = 0;
        auto lendOut = [&](KelLzwRecord &x, Bytes &o, std::size_t at) {
            KelLzwEncodeInitOutputData(&x, static_cast<uint32_t>(c.out), o.data() + at);
        };
        // Encode until something other than LZW_OUTPUT_FULL.
        auto run = [&](KelLzwRecord &x, Bytes &o, std::size_t &m) {
            for (;;) {
                lendOut(x, o, m);
                const int32_t res = KelLzwEncode(&x);
                if (res != LZW_OUTPUT_FULL) {
                    m += static_cast<std::size_t>(x.outNext - x.outStart);
                    return res;
                }
                m += c.out;
            }
        };
        auto lendIn = [&](KelLzwRecord &x, std::size_t from, std::size_t n, bool first) {
            if (first) {
                KelLzwEncodeInitInputData(&x, static_cast<uint32_t>(n), data.data() + from);
            } else {
                x.inStart = x.inNext = data.data() + from;
                x.inEnd = data.data() + from + n;
                x.inLeft = static_cast<uint16_t>(n);
            }
        };
        if (c.firstPiece) {
            lendIn(r, 0, c.firstPiece, true);
            lendIn(ref, 0, c.firstPiece, true);
            ASSERT_EQ(run(r, out, made), LZW_NEED_INPUT);
            ASSERT_EQ(run(ref, refOut, refMade), LZW_NEED_INPUT);
        }
        const std::size_t from = c.firstPiece;
        const std::size_t pieceEnd = std::min(c.size, from + 65535);
        lendIn(r, from, pieceEnd - from, from == 0);
        lendIn(ref, from, c.bad - from, from == 0);
        ASSERT_EQ(run(r, out, made), LZW_ERR_CODE);
        ASSERT_EQ(run(ref, refOut, refMade), LZW_NEED_INPUT);
        EXPECT_EQ(made, refMade);
        EXPECT_TRUE(ViewOf(r, data.data(), out.data()) == ViewOf(ref, data.data(), refOut.data()));
        EXPECT_EQ(r.inNext, data.data() + c.bad);
        EXPECT_EQ(r.inLeft, pieceEnd - c.bad);
        EXPECT_EQ(ref.inLeft, 0);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made), refOut.begin()));
        // Again: refused, nothing changes.
        KelLzwRecord copy;
        std::memcpy(&copy, &r, sizeof r);
        EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE);
        EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);

        Bytes expect = data;
        expect.resize(pieceEnd);
        switch (c.then) {
        case Then::kDone: expect.resize(c.bad); break;
        case Then::kFix:
            data[c.bad] = static_cast<uint8_t>(c.value & ((1u << c.bits) - 1));
            expect[c.bad] = data[c.bad];
            break;
        case Then::kSkip:
            expect.erase(expect.begin() + static_cast<std::ptrdiff_t>(c.bad));
            ++r.inNext;
            --r.inLeft;
            break;
        }
        if (c.then != Then::kDone) {
            ASSERT_EQ(run(r, out, made), LZW_NEED_INPUT);
        }
        for (;;) {
            lendOut(r, out, made);
            const int32_t res = KelLzwEncodeDone(&r);
            if (res == LZW_OK) break;
            ASSERT_EQ(res, LZW_OUTPUT_FULL);
            made += c.out;
        }
        made += static_cast<std::size_t>(r.outNext - r.outStart);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made)), EncodeGif(expect, c.bits));
        do {
            KelLzwEncodeInitOutputData(&ref, 64, refOut.data());
        } while (KelLzwEncodeDone(&ref) == LZW_OUTPUT_FULL);
    }
}

// Round trips through the mode-1 decoder.
TEST(EncodeGif, RoundTripsThroughTheDecoder) {
    for (const Depth &d : kDepths) {
        SCOPED_TRACE(testing::Message() << d.bits << "-bit, rows of " << d.rowPixels);
        for (const Bytes &data : {LongInput(d, 24000, 21), LongInput(d, 1, 22), Bytes(),
                                  d.rowPixels ? PackSamples(PatternSamples(std::size_t{d.rowPixels} * 900, d.bits, 23), d.bits, d.rowPixels)
                                              : PackSamples(PatternSamples(60000, d.bits, 23), d.bits, 0)}) {
            const Bytes s = EncodeGif(data, d.bits, d.rowPixels);
            DecodeSetup setup;
            setup.mode = LZW_MODE_GIF;
            setup.bitsPerSample = d.bits;
            setup.rowPixels = d.rowPixels;
            const DecodeOutcome o = DecodeStream(setup, s, Cuts::Whole(), 65535);
            EXPECT_EQ(o.result, LZW_END_OF_DATA);
            ASSERT_EQ(o.out, data) << data.size() << " bytes";
            const DecodeOutcome cut = DecodeStream(setup, s, Cuts::Random(300, 3), 100, true, true);
            EXPECT_EQ(cut.out, data) << data.size() << " bytes, cut";
        }
    }
}

// Real pixels: the mode-1 vectors of the corpus, their decoded pixels
// encoded again. Encoders that clear the table when it holds 4,096 codes
// and take the longest match write the same codes as we do: Pillow's
// streams come out byte for byte, ImageMagick's code for code (it writes
// the end code at the width a reader expects, which can be one bit wider
// than ours). giflib clears one entry earlier, so only the round trip is
// checked for its streams.
struct CorpusGif {
    std::string name, producer;
    uint32_t bits = 8;
    uint16_t row = 0;
};

std::string CorpusDir() {
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    return env && *env ? env : RIVUROV_CORPUS_DIR;
}

Bytes ReadCorpusFile(const std::string &name) {
    std::ifstream f(CorpusDir() + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<CorpusGif> CorpusGifVectors() {
    std::vector<CorpusGif> v;
    std::ifstream f(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(f, line);  // name mode bits samples row width height kind producer source
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::vector<std::string> col;
        for (std::string c; std::getline(in, c, '\t');) col.push_back(c);
        if (col.size() < 9 || col[1] != "1") continue;
        CorpusGif g;
        g.name = col[0];
        g.bits = static_cast<uint32_t>(std::strtoul(col[2].c_str(), nullptr, 10));
        g.row = static_cast<uint16_t>(std::strtoul(col[4].c_str(), nullptr, 10));
        g.producer = col[8];
        v.push_back(g);
    }
    return v;
}

TEST(EncodeGif, CorpusPixelsEncodeAsOtherEncodersWroteThem) {
    const std::vector<CorpusGif> vectors = CorpusGifVectors();
    if (vectors.empty()) GTEST_SKIP() << "corpus not found at " << CorpusDir() << " (set RIVUROV_CORPUS_DIR)";
    int exact = 0, sameCodes = 0;
    for (const CorpusGif &g : vectors) {
        SCOPED_TRACE(g.name);
        const Bytes pixels = ReadCorpusFile(g.name + ".out");
        const Bytes theirs = ReadCorpusFile(g.name + ".lzw");
        ASSERT_FALSE(pixels.empty());
        const Bytes ours = EncodeGif(pixels, g.bits, g.row);
        if (g.producer == "pillow") {
            EXPECT_EQ(ours, theirs);
            ++exact;
        } else if (g.producer == "imagemagick") {
            const auto a = ScanGifCodes(ours, g.bits), b = ScanGifCodes(theirs, g.bits);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].code, b[i].code) << "code " << i + 1;
            EXPECT_LE(ours.size(), theirs.size());
            ++sameCodes;
        }
        DecodeSetup setup;
        setup.mode = LZW_MODE_GIF;
        setup.bitsPerSample = g.bits;
        setup.rowPixels = g.row;
        const DecodeOutcome o = DecodeStream(setup, ours, Cuts::Random(8000, 5), 65535);
        // An end code one bit narrower than the decoder reads it, ending on
        // the stream's last bit, leaves the decoder asking for more input;
        // the flush then delivers the rest.
        EXPECT_TRUE(o.result == LZW_END_OF_DATA || o.flushed) << o.result;
        EXPECT_TRUE(o.out == pixels);
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(sameCodes, 0);
}

}  // namespace
