// TIFF-order encoding: exact streams, code widths over a long input, clear
// codes at a full table, and the calls that end a stream.
#include <gtest/gtest.h>

#include <cstring>

#include "code_stream.h"
#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

// Each expected stream is 9-bit codes packed from the high bit down, with zero bits filling the
// last byte. ABABABA gives 256, 65, 66, 258, 260, 257: 54 bits and two of padding. Code 260 (ABA)
// is used right after the code that defines it, the one case where a decoder meets an entry it has
// not yet completed.
TEST(EncodeTiff, KnownStreams) {
    struct Case {
        const char *name;
        Bytes data;
        Bytes stream;
    } cases[] = {
        {"empty input", {}, {0x80, 0x40, 0x40}},
        {"one byte", {0x07}, {0x80, 0x01, 0xE0, 0x20}},
        {"ABABABA", {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}, {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}},
    };
    for (const Case &c : cases) {
        // Both modes must give the same bytes, so mode 3 encodes its input as it stands;
        // differencing the rows is left to the caller.
        for (uint8_t mode : std::initializer_list<uint8_t>{2, 3}) {
            EXPECT_EQ(EncodeStream(mode, c.data, Cuts::Whole(), 100), c.stream) << c.name;
            // Tiny pieces force a return inside codes and between them; the joined output must not
            // depend on where the cuts fall.
            EXPECT_EQ(EncodeStream(mode, c.data, Cuts::Fixed(1), 1), c.stream) << c.name << " 1-byte";
            EXPECT_EQ(EncodeStream(mode, c.data, Cuts::Fixed(2), 3), c.stream) << c.name << " 3-byte";
        }
    }
}

// The clear code comes from the first KelLzwEncode call, not from Done. Without that call 257
// starts at the first bit, so its nine bits 1 0000 0001 fill 0x80 and the top of a second 0x80.
TEST(EncodeTiff, DoneWithoutAnEncodeCallWritesTheEndCodeAlone) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    uint8_t out[8];
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    EXPECT_EQ(Bytes(out, r.outNext), (Bytes{0x80, 0x80}));
    EXPECT_EQ(r.prefix, nullptr);
}

TEST(EncodeTiff, ClearCodeWritesFirstByteAndKeepsOneBit) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    uint8_t out[8];
    KelLzwEncodeInitInputData(&r, 0, out);
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(Bytes(out, r.outNext), Bytes{0x80});
    EXPECT_EQ(r.bitCount, 1);
    // The clear code 256 is 1 0000 0000: eight bits leave as 0x80, and the ninth, a zero, waits
    // for the next code.
    EXPECT_EQ(r.bitBuffer, 0);
    EXPECT_EQ(r.state, ENC_RUN);
    KelLzwEncodeDone(&r);
}

TEST(EncodeTiff, CodeWidthsAndClearCodesOverALongInput) {
    // Counting the first clear code as code 1: 10-bit codes from code 256,
    // 11-bit from 768, 12-bit from 1,792, a 12-bit clear code as code 3,841
    // and 9 bits again from code 3,842, whatever the data.
    for (const Bytes &data : {RandomBytes(20000, 1), PhotoLike(400, 100, 1, 2)}) {
        const auto codes = ReadTiffCodes(EncodeStream(2, data, Cuts::Whole(), 65535));
        ASSERT_GT(codes.size(), 3842u);
        // Positions count from 1 to match the figures above; 0 means the width never occurs.
        auto firstOfWidth = [&](int w) {
            for (std::size_t i = 0; i < codes.size(); ++i)
                if (codes[i].width == w) return i + 1;
            return std::size_t{0};
        };
        // Code 2 adds entry 258, so code n adds entry 256 + n. Code 255 adds 511, and the width
        // grows with the very next code, one entry earlier than 9 bits would run out.
        EXPECT_EQ(firstOfWidth(10), 256u);
        EXPECT_EQ(firstOfWidth(11), 768u);
        EXPECT_EQ(firstOfWidth(12), 1792u);
        EXPECT_EQ(codes[3840].code, 256);
        EXPECT_EQ(codes[3840].width, 12);
        EXPECT_EQ(codes[3841].width, 9);
        // Starts at 1 to skip the clear code that opens the stream.
        for (std::size_t i = 1; i < 3840; ++i) ASSERT_NE(codes[i].code, 256) << i;
        EXPECT_EQ(codes.back().code, 257);
    }
}

TEST(EncodeTiff, DoneResumesAtTheLastByte) {
    // Find an output size at which Done meets a full buffer exactly when the
    // last, partly filled byte is due.
    const Bytes data = {1, 2, 3};
    const Bytes whole = EncodeStream(2, data, Cuts::Whole(), 100);
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    // Codes 256, 1, 2, 3 and 257 take 45 bits, hence six bytes; five bytes of room leave just the
    // final five bits unwritten.
    Bytes out(whole.size() - 1);
    KelLzwEncodeInitInputData(&r, 3, data.data());
    KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OUTPUT_FULL);
    EXPECT_EQ(r.state, ENC_LAST_BYTE);
    EXPECT_EQ(r.outNext, r.outStart);
    // Take the full buffer before calling again: the record has been reset to its start, so the
    // next Done overwrites out[0].
    Bytes got = out;
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    EXPECT_EQ(r.outNext - r.outStart, 1);
    got.push_back(out[0]);
    EXPECT_EQ(got, whole);
}

TEST(EncodeTiff, DoneOnARecordWithoutBlockDoesNothing) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    uint8_t out[8];
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    KelLzwRecord before;
    // Copied with memcpy so that any padding bytes match too, as memcmp compares them.
    std::memcpy(&before, &r, sizeof r);
    EXPECT_EQ(KelLzwEncodeDone(&r), LZW_OK);  // the working copy is gone: untouched
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
}

TEST(EncodeTiff, EncodeAfterDoneHasBegunIsRefused) {
    for (int32_t state : {ENC_MID_EOI, ENC_MID_LAST, ENC_LAST_BYTE, 0, 9}) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
        uint8_t out[8];
        KelLzwEncodeInitInputData(&r, sizeof out, out);
        KelLzwEncodeInitOutputData(&r, sizeof out, out);
        r.state = state;
        KelLzwRecord before;
        std::memcpy(&before, &r, sizeof r);
        EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE) << state;
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << state;
        // Releases the block without going through KelLzwEncodeDone, which would act on the forced
        // state and write codes.
        KelLzwDecodeDone(&r);
    }
}

TEST(EncodeTiff, FlushStoresThePartialByteOrAZeroByte) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    // The 0xEE fill tells a zero byte that was written from one never touched.
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t one = 0x07;
    KelLzwEncodeInitInputData(&r, 1, &one);
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);  // clear code: 0x80 and one bit
    ASSERT_EQ(KelLzwEncodeFlush(&r), LZW_OK);
    // No bits are pending by now, yet a second flush still adds a whole zero byte.
    ASSERT_EQ(KelLzwEncodeFlush(&r), LZW_OK);
    EXPECT_EQ(Bytes(out, r.outNext), (Bytes{0x80, 0x00, 0x00}));
    EXPECT_EQ(r.bitCount, 0);
    EXPECT_EQ(r.state, ENC_RUN);
    EXPECT_EQ(r.prevCode, 0x07);  // the open string is left alone
    // A full buffer is handed back first.
    KelLzwEncodeInitOutputData(&r, 0, out);
    EXPECT_EQ(KelLzwEncodeFlush(&r), LZW_OUTPUT_FULL);
    // KelLzwEncodeDone could not finish here, having no room for the open string and the end code.
    KelLzwDecodeDone(&r);
}

TEST(EncodeTiff, FullTableClearsAndRestartsAtNineBits) {
    // Random bytes fill the table fastest; the stream must decode back.
    const Bytes data = RandomBytes(60000, 9);
    const Bytes s = EncodeStream(2, data, Cuts::Whole(), 65535);
    int clears = 0;
    for (const WidthCode &c : ReadTiffCodes(s))
        if (c.code == 256) {
            ++clears;
            // Only the opening clear code may be 9 bits wide; later ones are written at the full
            // table's width, before it drops back.
            EXPECT_TRUE(clears == 1 || c.width == 12);
        }
    EXPECT_GE(clears, 4);
    DecodeOutcome o = DecodeStream(DecodeSetup{}, s, Cuts::Whole(), 65535);
    EXPECT_EQ(o.result, LZW_END_OF_DATA);
    EXPECT_EQ(o.out, data);
}

}  // namespace
