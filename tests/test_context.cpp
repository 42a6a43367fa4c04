// Set-up, restart, tear-down and dispatch, seen through the record.
#include <gtest/gtest.h>

#include <cstring>

#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

// Drives the LZW codec's set-up, restart, tear-down and dispatch calls and checks the fields they
// leave in a KelLzwRecord, more than the bytes they code. Init allocates one block for the tables,
// the staging buffer and a working copy of the record; the input and output calls then attach
// buffers, a coding call runs, and KelLzwDecodeDone releases the block. Some tests start from a
// record filled with 0x6B bytes, so a field that Init skips keeps a recognisable value. Others
// plant odd values in fields and look at which ones the next call resets.
KelLzwRecord Garbage() {
    KelLzwRecord r{};
    std::memset(&r, 0x6B, sizeof r);
    return r;
}

TEST(Init, DecoderAndEncoderFillTheRecord) {
    // The two directions start differently: a decoder begins with bitCount 8, an encoder with 0,
    // and the decoder's earlyChange is one higher than the encoder's in the same mode.
    struct Case {
        bool encoder;
        uint8_t mode;
        int32_t bitCount, earlyChange;
    } cases[] = {{false, 1, 8, 1}, {false, 2, 8, 2}, {false, 3, 8, 2},
                 {true, 1, 0, 0},  {true, 2, 0, 1},  {true, 3, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "encoder " << c.encoder << " mode " << int{c.mode});
        KelLzwRecord r = Garbage();
        ASSERT_EQ(c.encoder ? KelLzwEncodeInit(&r, c.mode) : KelLzwDecodeInit(&r, c.mode), LZW_OK);
        EXPECT_EQ(r.mode, c.mode);
        // These numbers hang together for 8-bit data: the clear code is 1 << 8, the end code and
        // the first free code follow it, and 9-bit codes reach their limit at 1 << 9 = 512.
        EXPECT_EQ(r.clearCode, 256);
        EXPECT_EQ(r.eoiCode, 257);
        EXPECT_EQ(r.codeWidth, 9);
        EXPECT_EQ(r.initialWidth, 9);
        EXPECT_EQ(r.widthLimit, 512);
        EXPECT_EQ(r.nextCode, 258);
        EXPECT_EQ(r.bitCount, c.bitCount);
        EXPECT_EQ(r.earlyChange, c.earlyChange);
        EXPECT_EQ(r.bitBuffer, 0);
        EXPECT_EQ(r.prevCode, LZW_NO_CODE);
        EXPECT_EQ(r.state, 1);
        EXPECT_EQ(r.pixelCount, 0);
        EXPECT_EQ(r.rowPixels, 0);
        // Only GIF order gets a default depth here. In the other modes the caller's value survives
        // Init, which the 0x6B fill makes visible.
        if (c.mode == 1) {
            EXPECT_EQ(r.bitsPerSample, 8u);
            EXPECT_EQ(r.samplesPerPixel, 0u);
        } else {
            EXPECT_EQ(r.bitsPerSample, 0x6B6B6B6Bu);  // untouched
            EXPECT_EQ(r.samplesPerPixel, 0x6B6B6B6Bu);
        }
        // Carving: the tables follow one another from the block's start,
        // the staging buffer and the working copy end it.
        auto *base = reinterpret_cast<uint8_t *>(r.prefix);
        // The offsets give the table sizes: 8192 bytes for prefix, 4096 for suffix and 8192 for
        // length. The encoder adds two tables of 8192 bytes, so its staging buffer starts at 20480
        // + 16384 = 36864.
        EXPECT_EQ(r.suffix, base + 8192);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(r.length), base + 12288);
        if (c.encoder) {
            EXPECT_EQ(reinterpret_cast<uint8_t *>(r.firstChild), base + 20480);
            EXPECT_EQ(reinterpret_cast<uint8_t *>(r.nextSibling), base + 28672);
            EXPECT_EQ(r.stageStart, base + 36864);
        } else {
            EXPECT_EQ(r.firstChild, nullptr);
            EXPECT_EQ(r.nextSibling, nullptr);
            EXPECT_EQ(r.stageStart, base + 20480);
        }
        EXPECT_EQ(r.stageRead, r.stageStart);
        EXPECT_EQ(r.stageWrite, r.stageStart);
        EXPECT_EQ(r.stageLimit, r.stageStart + 4096);
        auto *work = reinterpret_cast<uint8_t *>(r.work);
        // The working copy is rounded up to the record's alignment, hence a range instead of one
        // offset. It starts at least 8196 bytes into staging, well past stageLimit at 4096.
        EXPECT_GE(work, r.stageStart + 8196);
        EXPECT_LT(work, r.stageStart + 8196 + alignof(KelLzwRecord));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.work) % alignof(KelLzwRecord), 0u);
        // Codes 0 to 255 stand for single bytes: each is its own suffix, has length 1 and has no
        // prefix. In the encoder they also start without children or siblings.
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(r.suffix[i], i);
            ASSERT_EQ(r.length[i], 1);
            ASSERT_EQ(r.prefix[i], LZW_NO_CODE);
            if (c.encoder) {
                ASSERT_EQ(r.firstChild[i], LZW_NO_CODE);
                ASSERT_EQ(r.nextSibling[i], LZW_NO_CODE);
            }
        }
        EXPECT_EQ(r.prefix[256], LZW_NO_CODE);
        EXPECT_EQ(r.prefix[257], LZW_NO_CODE);
        // Tears down encoder records as well. KelLzwEncodeDone is a different step: it completes
        // the output stream.
        KelLzwDecodeDone(&r);
    }
}

TEST(Done, ReleasesOnceAndClearsThePointers) {
    KelLzwRecord r = Garbage();
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    EXPECT_EQ(KelLzwDecodeDone(&r), LZW_OK);
    EXPECT_EQ(r.prefix, nullptr);
    EXPECT_EQ(r.suffix, nullptr);
    EXPECT_EQ(r.length, nullptr);
    EXPECT_EQ(r.firstChild, nullptr);
    EXPECT_EQ(r.nextSibling, nullptr);
    EXPECT_EQ(r.stageStart, nullptr);
    EXPECT_EQ(KelLzwDecodeDone(&r), LZW_OK);  // releases nothing (ASan: no double free)
}

TEST(SetBitsPerSample, DecoderStoresInEveryModeButChangesCodesOnlyInGifOrder) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    EXPECT_EQ(KelLzwDecodeSetBitsPerSample(&r, 4), LZW_OK);
    EXPECT_EQ(r.bitsPerSample, 4u);
    EXPECT_EQ(r.clearCode, 256);
    EXPECT_EQ(r.codeWidth, 9);
    KelLzwDecodeDone(&r);

    ASSERT_EQ(KelLzwDecodeInit(&r, 1), LZW_OK);
    // One-bit pixels are coded as if they had two bits, so the clear code is 1 << 2 = 4 rather
    // than 2, and codes start 3 bits wide.
    EXPECT_EQ(KelLzwDecodeSetBitsPerSample(&r, 1), LZW_OK);
    EXPECT_EQ(r.clearCode, 4);
    EXPECT_EQ(r.eoiCode, 5);
    EXPECT_EQ(r.codeWidth, 3);
    EXPECT_EQ(r.initialWidth, 3);
    EXPECT_EQ(r.nextCode, 6);
    EXPECT_EQ(r.widthLimit, 512);  // until the input call resets the table
    uint8_t in[1] = {0};
    // Even an empty input resets the table, and that is when widthLimit catches up with the 3-bit
    // width: 1 << 3 = 8.
    KelLzwDecodeInitInputData(&r, 0, in);
    EXPECT_EQ(r.widthLimit, 8);
    KelLzwDecodeDone(&r);
}

TEST(SetBitsPerSample, EncoderIgnoresItOutsideGifOrder) {
    KelLzwRecord r = Garbage();
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, 4), LZW_OK);
    EXPECT_EQ(r.bitsPerSample, 0x6B6B6B6Bu);
    EXPECT_EQ(r.clearCode, 256);
    KelLzwDecodeDone(&r);

    ASSERT_EQ(KelLzwEncodeInit(&r, 1), LZW_OK);
    EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, 4), LZW_OK);
    EXPECT_EQ(r.bitsPerSample, 4u);
    EXPECT_EQ(r.clearCode, 16);
    EXPECT_EQ(r.eoiCode, 17);
    EXPECT_EQ(r.initialWidth, 5);
    EXPECT_EQ(r.codeWidth, 5);
    // Unlike the decoder, the encoder has the new limit, 1 << 5, before any input call.
    EXPECT_EQ(r.widthLimit, 32);
    EXPECT_EQ(r.nextCode, 18);
    KelLzwDecodeDone(&r);
}

TEST(SetSamplesPerPixel, StoredOnlyInPredictorMode) {
    for (uint8_t mode : std::initializer_list<uint8_t>{1, 2, 3}) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
        // A marker that neither setter passes, so an ignored call can be told from a stored one.
        r.samplesPerPixel = 77;
        EXPECT_EQ(KelLzwDecodeSetSamplesPerPixel(&r, 3), LZW_OK);
        EXPECT_EQ(r.samplesPerPixel, mode == 3 ? 3u : 77u);
        EXPECT_EQ(KelLzwEncodeSetSamplesPerPixel(&r, 4), LZW_OK);
        EXPECT_EQ(r.samplesPerPixel, mode == 3 ? 4u : 77u);
        KelLzwDecodeDone(&r);
    }
}

TEST(Buffers, InputAndOutputCallsSetTheFourFields) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    uint8_t buf[65535];
    // Leaves traces of a stream in progress. The input call wipes the table and the code width but
    // keeps state, so calling it in the middle of a stream would lose the codes learnt so far.
    r.nextCode = 999;
    r.codeWidth = 11;
    r.firstChild[7] = 1234;
    r.state = 5;
    EXPECT_EQ(KelLzwEncodeInitInputData(&r, 0, buf), LZW_OK);
    EXPECT_EQ(r.inLeft, 0);
    EXPECT_EQ(r.inEnd, r.inStart);
    EXPECT_EQ(r.nextCode, 258);
    EXPECT_EQ(r.codeWidth, 9);
    EXPECT_EQ(r.widthLimit, 512);
    EXPECT_EQ(r.firstChild[7], LZW_NO_CODE);
    EXPECT_EQ(r.state, 5);  // the stream's own state is not touched
    // 65535 is the largest count that fits in 16 bits; it must come back whole, not negative or
    // cut short.
    EXPECT_EQ(KelLzwDecodeInitInputData(&r, 65535, buf), LZW_OK);
    EXPECT_EQ(r.inStart, buf);
    EXPECT_EQ(r.inNext, buf);
    EXPECT_EQ(r.inLeft, 65535);
    EXPECT_EQ(r.inEnd, buf + 65535);
    EXPECT_EQ(KelLzwEncodeInitOutputData(&r, 65535, buf), LZW_OK);
    EXPECT_EQ(r.outStart, buf);
    EXPECT_EQ(r.outNext, buf);
    EXPECT_EQ(r.outLeft, 65535);
    EXPECT_EQ(r.outEnd, buf + 65535);
    KelLzwDecodeDone(&r);
}

TEST(Restart, DecoderStartsAFreshStreamOnItsBlock) {
    const Bytes stream = {0x80, 0x18, 0x60, 0x20};  // clear, 'a', end
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    // A caller's setting, not stream state, so the restart has to keep it.
    r.rowPixels = 33;
    uint8_t out[16];
    for (int round = 0; round < 3; ++round) {
        // Round 0 runs on the fresh Init; the later rounds reuse the same block without
        // allocating.
        if (round > 0) {
            ASSERT_EQ(KelLzwDecodeInitNoMalloc(&r), LZW_OK);
            EXPECT_EQ(r.state, 1);
            EXPECT_EQ(r.bitCount, 8);
            EXPECT_EQ(r.stageWrite, r.stageStart);
            EXPECT_EQ(r.stageRead, r.stageStart);
            EXPECT_EQ(r.prevCode, LZW_NO_CODE);
            EXPECT_EQ(r.rowPixels, 33);
        }
        KelLzwDecodeInitInputData(&r, 4, stream.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        ASSERT_EQ(KelLzwDecode(&r), LZW_END_OF_DATA);
        ASSERT_EQ(r.outNext - r.outStart, 1);
        EXPECT_EQ(out[0], 0x61);
        EXPECT_EQ(KelLzwDecode(&r), LZW_END_OF_DATA);  // finished until restarted
    }
    KelLzwDecodeDone(&r);
}

TEST(Restart, EncoderStartsWithAnEmptyBitBuffer) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    uint8_t out[16];
    const uint8_t one = 7;
    KelLzwEncodeInitInputData(&r, 1, &one);
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);  // leaves bits in the buffer
    // Makes sure there are leftover bits for the restart to drop; otherwise the checks below would
    // prove nothing.
    ASSERT_NE(r.bitCount, 0);
    ASSERT_EQ(KelLzwEncodeInitNoMalloc(&r), LZW_OK);
    EXPECT_EQ(r.bitCount, 0);
    EXPECT_EQ(r.bitBuffer, 0);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.prevCode, LZW_NO_CODE);
    KelLzwEncodeInitInputData(&r, 1, &one);
    KelLzwEncodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    const Bytes got(out, r.outNext);
    // In 9-bit codes, high bit first, this is 256, 7, 257 and five zero bits of padding. A bit
    // left from the abandoned stream would shift them all.
    EXPECT_EQ(got, (Bytes{0x80, 0x01, 0xE0, 0x20}));
}

TEST(Dispatch, ModesWithoutADecoderDoNothing) {
    const Bytes stream = {0x80, 0x18, 0x60, 0x20};
    struct Case {
        uint8_t mode;
        // The last depth has 8 in its low byte, so it is refused only if the full 32-bit value is
        // examined.
        uint32_t bits;
    } cases[] = {{0, 8}, {4, 8}, {200, 8}, {1, 0}, {1, 9}, {1, 0x10000008}};
    for (const Case &c : cases) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, c.mode), LZW_OK);
        // Set after Init, which would overwrite it with 8 in GIF order.
        r.bitsPerSample = c.bits;
        uint8_t out[8];
        KelLzwDecodeInitInputData(&r, 4, stream.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        KelLzwRecord before;
        // A byte copy takes any padding along, which plain assignment need not do, so memcmp can
        // compare whole records.
        std::memcpy(&before, &r, sizeof r);
        EXPECT_EQ(KelLzwDecode(&r), LZW_OK) << int{c.mode};
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
        KelLzwDecodeDone(&r);
    }
}

TEST(Dispatch, EveryModeButGifOrderEncodesInTiffOrder) {
    const Bytes data = PhotoLike(200, 50, 3, 11);
    const Bytes mode2 = EncodeStream(2, data, Cuts::Whole(), 4096);
    // Mode 3 is in the list too: the encoder applies no predictor of its own and writes the same
    // bytes as mode 2.
    for (uint8_t mode : std::initializer_list<uint8_t>{0, 3, 4, 128, 255}) {
        EXPECT_EQ(EncodeStream(mode, data, Cuts::Whole(), 4096), mode2) << int{mode};
    }
}

TEST(Dispatch, CallerMayChangeAndMoveTheRecordBetweenCalls) {
    // Feeding input by rewriting the record's fields is the way to continue
    // a stream, and the record may live anywhere between calls.
    const Bytes data = Runs(50000, 3);
    const Bytes whole = EncodeStream(2, data, Cuts::Whole(), 65535);
    // Neither the input cuts nor the output sizes may show in the stream, so it must equal the one
    // coded from uncut input.
    EXPECT_EQ(EncodeStream(2, data, Cuts::Random(999, 5), 777, true, true), whole);
    DecodeOutcome o = DecodeStream(DecodeSetup{}, whole, Cuts::Random(333, 9), 500, true, true);
    EXPECT_EQ(o.result, LZW_END_OF_DATA);
    EXPECT_EQ(o.out, data);
}

TEST(Dispatch, CallerRecordEqualsTheWorkingCopyAfterACall) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    const Bytes stream = {0x80, 0x18, 0x60, 0x20};
    uint8_t out[8];
    // Two bytes hold 16 bits: the 9-bit clear code and 7 bits of the next code. The decoder
    // therefore stops for input in the middle of a code, with live state to compare.
    KelLzwDecodeInitInputData(&r, 2, stream.data());
    KelLzwDecodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwDecode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(std::memcmp(&r, r.work, sizeof r), 0);
    KelLzwDecodeDone(&r);
}

}  // namespace
