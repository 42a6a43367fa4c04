// TIFF-order decoding: byte examples with the record fields they leave,
// the wind-down after invalid codes, and the end-of-stream rules.
#include <gtest/gtest.h>

#include <cstring>

#include "code_stream.h"
#include "gif_reference.h"
#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

// One context with a stream lent in one piece and an output buffer.
class Decoder {
public:
    explicit Decoder(const Bytes &stream, std::size_t outSize = 100, uint8_t mode = 2)
        : stream_(stream), out_(outSize) {
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
        KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(stream_.size()), stream_.data());
        KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out_.size()), out_.data());
    }
    ~Decoder() { KelLzwDecodeDone(&r); }

    int32_t Step() { return KelLzwDecode(&r); }
    Bytes Output() const { return Bytes(r.outStart, r.outNext); }
    std::size_t Produced() const { return static_cast<std::size_t>(r.outNext - r.outStart); }

    KelLzwRecord r{};

private:
    Bytes stream_;
    Bytes out_;
};

const Bytes kOneA = {0x80, 0x18, 0x60, 0x20};  // clear, 97, end, five zero bits

TEST(DecodeTiff, SingleCodeStreamEndsInOneCall) {
    Decoder d(kOneA);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), Bytes{0x61});
    EXPECT_EQ(d.r.state, DEC_DONE);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);  // finished: nothing more
    EXPECT_EQ(d.Output(), Bytes{0x61});
}

TEST(DecodeTiff, NextFreeCodeIsThePreviousStringPlusItsFirstByte) {
    Decoder d(TiffCodes({256, 97, 258, 257}));
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), (Bytes{0x61, 0x61, 0x61}));
    EXPECT_EQ(d.r.prefix[258], 97);
    EXPECT_EQ(d.r.suffix[258], 0x61);
    EXPECT_EQ(d.r.length[258], 2);
}

TEST(DecodeTiff, KnownStreams) {
    struct Case {
        const char *name;
        Bytes stream;
        Bytes out;
    } cases[] = {
        {"empty stream", {0x80, 0x40, 0x40}, {}},
        {"ABABABA", {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}},
        {"single byte 07", {0x80, 0x01, 0xE0, 0x20}, {0x07}},
        {"clear codes in a row", TiffCodes({256, 256, 256, 98, 256, 256, 99, 257}), {0x62, 0x63}},
        {"clear then end", TiffCodes({256, 257}), {}},
        {"clear before the end", TiffCodes({256, 65, 66, 256, 257}), {0x41, 0x42}},
    };
    for (const Case &c : cases) {
        Decoder d(c.stream);
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA) << c.name;
        EXPECT_EQ(d.Output(), c.out) << c.name;
        EXPECT_EQ(d.r.state, DEC_DONE) << c.name;
    }
}

TEST(DecodeTiff, OneByteOutputReturnsFullUntilTheLastByte) {
    Decoder d(TiffCodes({256, 97, 258, 257}), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.Step(), LZW_OUTPUT_FULL);
        EXPECT_EQ(d.r.outNext, d.r.outStart);  // reset: the whole buffer is output
        EXPECT_EQ(d.r.outLeft, 1);
        EXPECT_EQ(d.r.state, DEC_DELIVER);
        EXPECT_EQ(d.r.outStart[0], 0x61);
    }
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Produced(), 1u);  // full, and not reset
    EXPECT_EQ(d.r.outStart[0], 0x61);
}

TEST(DecodeTiff, FirstCodeMustBeAClearCode) {
    for (const Bytes &s : {TiffCodes({97, 257}), TiffCodes({257}), Bytes{0xFF, 0xFF}}) {
        Decoder d(s);
        EXPECT_EQ(d.Step(), LZW_ERR_CODE);
        EXPECT_EQ(d.Produced(), 0u);
        EXPECT_EQ(d.r.state, DEC_DONE);
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    }
}

TEST(DecodeTiff, CodeBeyondTheTableWindsDown) {
    Decoder d(TiffCodes({256, 97, 300}));
    ASSERT_EQ(d.Step(), LZW_OUTPUT_FULL);
    EXPECT_EQ(d.Output(), Bytes{0x61});  // not reset: outStart to outNext is output
    EXPECT_EQ(d.r.state, DEC_DELIVER);
    KelLzwDecodeInitOutputData(&d.r, 100, d.r.outStart);
    EXPECT_EQ(d.Step(), LZW_ERR_CODE);
    EXPECT_EQ(d.Produced(), 0u);
    EXPECT_EQ(d.r.state, DEC_DONE);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
}

TEST(DecodeTiff, InvalidCodesAfterStagedBytesAreDeliveredFirst) {
    struct Case {
        const char *name;
        Bytes stream;
        Bytes before;
    } cases[] = {
        {"above the end code after a clear", TiffCodes({256, 65, 66, 256, 300}), {0x41, 0x42}},
        {"above next code", TiffCodes({256, 65, 66, 261}), {0x41, 0x42}},
        {"above the end code first", TiffCodes({256, 258}), {}},
    };
    for (const Case &c : cases) {
        for (std::size_t out : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
            DecodeOutcome o = DecodeStream(DecodeSetup{}, c.stream, Cuts::Whole(), out);
            EXPECT_EQ(o.result, LZW_ERR_CODE) << c.name << " out " << out;
            EXPECT_EQ(o.out, c.before) << c.name << " out " << out;
            EXPECT_EQ(o.rec.state, DEC_DONE) << c.name;
        }
    }
}

TEST(DecodeTiff, StreamSplitInsideItsFirstCode) {
    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    uint8_t out[16];
    KelLzwDecodeInitInputData(&r, 1, kOneA.data());
    KelLzwDecodeInitOutputData(&r, sizeof out, out);
    ASSERT_EQ(KelLzwDecode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(r.state, DEC_MID_CLEAR);
    EXPECT_EQ(r.pendingBits, 8);
    EXPECT_EQ(r.pendingCode, 0x80);
    r.inStart = kOneA.data() + 1;
    r.inNext = r.inStart;
    r.inEnd = kOneA.data() + 4;
    r.inLeft = 3;
    ASSERT_EQ(KelLzwDecode(&r), LZW_END_OF_DATA);
    EXPECT_EQ(r.outNext - r.outStart, 1);
    EXPECT_EQ(out[0], 0x61);
    KelLzwDecodeDone(&r);
}

// A call that returns inside the first code after a clear code (state 4)
// leaves the clear code it read in savedCode: after the leading one, after
// one in mid-stream, after several in a row, and again after a call that
// resumed there. Both orders, the input a byte at a time.
TEST(DecodeTiff, SavedCodeInsideTheFirstCodeAfterAClearCode) {
    struct Case {
        const char *name;
        uint8_t mode;
        uint32_t bits;
        Bytes stream;
    } cases[] = {
        {"TIFF, leading clear", 2, 8, TiffCodes({256, 97, 257})},
        {"TIFF, clear codes in a row", 2, 8, TiffCodes({256, 256, 256, 98, 257})},
        {"TIFF, clear in mid-stream", 2, 8, TiffCodes({256, 97, 98, 256, 99, 257})},
        {"TIFF with predictor", 3, 8, TiffCodes({256, 97, 256, 256, 99, 257})},
        {"GIF, 8 bits", 1, 8, PackGifCodes(8, {256, 97, 256, 256, 98, 257})},
        {"GIF, 4 bits", 1, 4, PackGifCodes(4, {16, 16, 3, 16, 4, 17})},
        {"GIF, 3 bits", 1, 3, PackGifCodes(3, {8, 1, 8, 8, 2, 9})},
    };
    for (const Case &c : cases) {
        KelLzwRecord r{};
        ASSERT_EQ(KelLzwDecodeInit(&r, c.mode), LZW_OK);
        if (c.mode != 2) {
            ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&r, c.bits), LZW_OK);
        }
        if (c.mode == 3) {
            KelLzwDecodeSetSamplesPerPixel(&r, 1);
            r.rowPixels = 100;
        }
        uint8_t out[64];
        KelLzwDecodeInitInputData(&r, 1, c.stream.data());
        KelLzwDecodeInitOutputData(&r, sizeof out, out);
        int inState4 = 0;
        std::size_t pos = 1;
        int32_t res;
        while ((res = KelLzwDecode(&r)) == LZW_NEED_INPUT && pos < c.stream.size()) {
            if (r.state == DEC_MID_FIRST) {
                ++inState4;
                EXPECT_EQ(r.savedCode, r.clearCode) << c.name << ", after byte " << pos;
            }
            r.inStart = r.inNext = c.stream.data() + pos;
            r.inEnd = r.inStart + 1;
            r.inLeft = 1;
            ++pos;
        }
        EXPECT_EQ(res, LZW_END_OF_DATA) << c.name;
        EXPECT_GT(inState4, 0) << c.name;
        KelLzwDecodeDone(&r);
    }
}

TEST(DecodeTiff, StatesWithoutWorkReturnEndOfDataUnchanged) {
    for (int32_t state : {0, 7, 8, 10, 11, -3}) {
        Decoder d(kOneA);
        d.r.state = state;
        KelLzwRecord before;
        std::memcpy(&before, &d.r, sizeof before);
        EXPECT_EQ(d.Step(), LZW_END_OF_DATA) << state;
        EXPECT_EQ(std::memcmp(&before, &d.r, sizeof before), 0) << state;
    }
}

TEST(DecodeTiff, ReadsTheWidthGrowthOneCodeEarly) {
    // Roots only: after the first, each adds an entry. Entry 510 widens the
    // codes to 10 bits, 1022 to 11 and 2046 to 12.
    std::vector<int> codes = {256};
    Bytes expect;
    for (int i = 0; i < 2100; ++i) {
        codes.push_back(i & 0xFF);
        expect.push_back(static_cast<uint8_t>(i));
    }
    codes.push_back(257);
    Decoder d(TiffCodes(codes), 4096);
    EXPECT_EQ(d.Step(), LZW_END_OF_DATA);
    EXPECT_EQ(d.Output(), expect);
    EXPECT_EQ(d.r.codeWidth, 12);
    EXPECT_EQ(d.r.nextCode, 258 + 2099);
}

// A look-alike end code: after the width grows to 10 bits, some writers put
// the 9-bit end code plus one zero fill bit where a 10-bit code is read, which
// reads as 514. At the end of an input piece it ends the stream, unless the
// piece is 8,192 or 32,000 bytes long or a one bit follows it.
Bytes LookAlikeStream(std::size_t totalBytes, bool setFillBit, Bytes &decoded) {
    // k clear codes, one last clear, 254 roots (the last adds entry 510), then
    // 514 in 10 bits.
    const std::size_t tailBits = 9 + 254 * 9 + 10;
    // Pick k so that the stream fills totalBytes with at least one fill bit;
    // sizes with no such k give a shorter stream, which the caller rejects.
    std::size_t k = 0;
    for (std::size_t t = 0; t * 9 + tailBits <= 8 * totalBytes; ++t) {
        const std::size_t bits = t * 9 + tailBits;
        if ((bits + 7) / 8 == totalBytes && bits % 8 != 0) k = t;
    }
    std::vector<WidthCode> codes;
    for (std::size_t i = 0; i < k + 1; ++i) codes.push_back({256, 9});
    decoded.clear();
    for (int i = 0; i < 254; ++i) {
        codes.push_back({i, 9});
        decoded.push_back(static_cast<uint8_t>(i));
    }
    codes.push_back({514, 10});
    Bytes s = PackMsb(codes);
    if (setFillBit) s.back() |= 1;
    return s;
}

TEST(DecodeTiff, LookAlikeEndCodeAtTheEndOfAnInputPiece) {
    struct Case {
        std::size_t size;
        bool fillBit;
        int32_t result;
    } cases[] = {
        {700, false, LZW_END_OF_DATA}, {703, false, LZW_END_OF_DATA}, {700, true, LZW_ERR_CODE},
        {8192, false, LZW_ERR_CODE},   {32000, false, LZW_ERR_CODE},  {8193, false, LZW_END_OF_DATA},
    };
    for (const Case &c : cases) {
        Bytes decoded;
        const Bytes s = LookAlikeStream(c.size, c.fillBit, decoded);
        ASSERT_EQ(s.size(), c.size);
        DecodeOutcome o = DecodeStream(DecodeSetup{}, s, Cuts::Whole(), 65535);
        EXPECT_EQ(o.result, c.result) << c.size << " fill " << c.fillBit;
        EXPECT_EQ(o.out, decoded) << c.size;
    }
}

TEST(DecodeTiff, EveryLengthOfDataEndsWithAllItsBytes) {
    // The encoder's end code is one bit narrower than the decoder expects
    // when the last string code went out while the next entry was 511, 1023
    // or 2047: with fill bits it reads as twice the end code; ending on the
    // stream's last bit, the decoder asks for more input with every byte
    // already delivered.
    const Bytes data = RandomBytes(2200, 77);
    int ended = 0, needInput = 0;
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        const Bytes s = EncodeStream(2, part, Cuts::Whole(), 65535);
        DecodeOutcome o = DecodeStream(DecodeSetup{}, s, Cuts::Whole(), 65535);
        ASSERT_EQ(o.out, part) << n;
        if (o.result == LZW_END_OF_DATA) {
            ++ended;
        } else {
            ASSERT_EQ(o.result, LZW_NEED_INPUT) << n;
            ++needInput;
        }
    }
    EXPECT_GT(needInput, 0);
    EXPECT_GT(ended, needInput);
}

TEST(DecodeTiff, FlushDeliversStagedBytesOnce) {
    // Mode 2 keeps bytes staged when its input runs out right after a clear
    // code; the flush hands them over in buffer-sized parts.
    std::vector<int> codes = {256};
    for (int i = 0; i < 33; ++i) codes.push_back(0x30 + i);
    codes.push_back(256);
    codes.push_back(65);
    Bytes s = TiffCodes(codes);
    s.pop_back();  // cut inside the code after the clear code
    Bytes expect;
    for (int i = 0; i < 33; ++i) expect.push_back(static_cast<uint8_t>(0x30 + i));

    KelLzwRecord r{};
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    uint8_t out[16];
    KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(s.size()), s.data());
    KelLzwDecodeInitOutputData(&r, sizeof out, out);
    Bytes got;
    int32_t res;
    while ((res = KelLzwDecode(&r)) == LZW_OUTPUT_FULL) got.insert(got.end(), out, out + sizeof out);
    ASSERT_EQ(res, LZW_NEED_INPUT);
    got.insert(got.end(), r.outStart, r.outNext);
    KelLzwDecodeInitOutputData(&r, sizeof out, out);
    int fulls = 0;
    while ((res = KelLzwDecodeFlush(&r)) == LZW_OUTPUT_FULL) {
        ++fulls;
        got.insert(got.end(), out, out + sizeof out);
    }
    EXPECT_EQ(res, LZW_OK);
    got.insert(got.end(), r.outStart, r.outNext);
    EXPECT_EQ(got, expect);
    EXPECT_GE(fulls, 1);
    const int32_t state = r.state;
    KelLzwRecord before;
    std::memcpy(&before, &r, sizeof r);
    EXPECT_EQ(KelLzwDecodeFlush(&r), LZW_OK);  // nothing staged: nothing changes
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    EXPECT_EQ(r.state, state);
    KelLzwDecodeDone(&r);
}

TEST(DecodeTiff, FlushAfterTheEndDoesNothing) {
    Decoder d(kOneA);
    ASSERT_EQ(d.Step(), LZW_END_OF_DATA);
    KelLzwRecord before;
    std::memcpy(&before, &d.r, sizeof before);
    EXPECT_EQ(KelLzwDecodeFlush(&d.r), LZW_OK);
    EXPECT_EQ(std::memcmp(&before, &d.r, sizeof before), 0);
}

}  // namespace
