// Where rivurov and libtiff part ways on bad input, each case pinned by a
// small stream: what rivurov does (the library's rules) and what the
// installed libtiff does with the same strip. The differential fuzz target
// fuzz/fuzz_diff_libtiff.cpp excuses exactly these cases, and docs/bad-input.md
// lists them under bad input. Should a later libtiff behave otherwise, the
// libtiff half of a test says so, and the list wants a look.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <vector>

#include "code_stream.h"
#include "lzw_driver.h"
#include "memtiff.h"

namespace {

using rivurov_test::Bytes;

struct Peer {
    bool ok = false;
    Bytes out;
};

// libtiff reads the stream as the one LZW strip of a width x 1 image of
// 8-bit gray samples, asked for the whole strip.
Peer Libtiff(const Bytes &stream, uint32_t stripBytes) {
    rivurov_test::StripImage im;
    im.width = stripBytes;
    im.height = 1;
    rivurov_test::MemTiff f(rivurov_test::TiffWithRawStrip(im, stream));
    TIFF *t = f.Open("r");
    Peer p;
    if (!t) return p;
    p.out.assign(stripBytes, 0);
    const tmsize_t n = TIFFReadEncodedStrip(t, 0, p.out.data(), static_cast<tmsize_t>(stripBytes));
    TIFFClose(t);
    p.ok = n == static_cast<tmsize_t>(stripBytes);
    return p;
}

rivurov_test::DecodeOutcome Ours(const Bytes &stream) {
    rivurov_test::DecodeSetup s;
    s.mode = LZW_MODE_TIFF;
    return rivurov_test::DecodeStream(s, stream, rivurov_test::Cuts::Whole(), 65535);
}

TEST(LibtiffDifferences, OldStyleStripIsRefused) {
    // A zero byte, then an odd one: libtiff reads the strip as the
    // bit-reversed LZW of early TIFF writers. rivurov reads TIFF order
    // only: the first code is 2, not the clear code.
    const Bytes stream = {0x00, 0x01, 0x41, 0x42, 0x43};
    const rivurov_test::DecodeOutcome ours = Ours(stream);
    EXPECT_EQ(ours.result, LZW_ERR_CODE);
    EXPECT_TRUE(ours.out.empty());
    EXPECT_TRUE(Libtiff(stream, 1).ok) << "libtiff no longer reads this as an old-style strip";
}

TEST(LibtiffDifferences, DataCodeAtAFullTableEndsTheStream) {
    // 3,838 codes fill the table (entries 258 to 4,095); the next code is a
    // data code with no clear code before it.
    std::vector<int> codes = {256, 65};
    for (int i = 0; i < 3838; ++i) codes.push_back(65 + i % 3);
    codes.insert(codes.end(), {66, 67, 68, 257});
    const Bytes stream = rivurov_test::TiffCodes(codes);
    const rivurov_test::DecodeOutcome ours = Ours(stream);
    EXPECT_EQ(ours.result, LZW_ERR_CODE);
    ASSERT_EQ(ours.out.size(), 3839u);  // everything before the offending code
    const Peer peer = Libtiff(stream, 3842);
    EXPECT_TRUE(peer.ok) << "libtiff no longer goes on at a full table";
    if (peer.ok) {
        EXPECT_EQ(Bytes(peer.out.begin(), peer.out.begin() + 3839), ours.out);
        EXPECT_EQ(Bytes(peer.out.begin() + 3839, peer.out.end()), (Bytes{66, 67, 68}));
    }
}

TEST(LibtiffDifferences, LookAlikeEndCodeAtTheEndOfTheInput) {
    // 766 codes after the clear code bring the width to 11 bits; the next
    // code, 514, is a data code that looks like a narrow end code read one
    // bit wider, and the input ends with it and zero bits.
    std::vector<int> codes = {256};
    for (int i = 0; i < 766; ++i) codes.push_back(65);
    codes.push_back(514);
    const Bytes stream = rivurov_test::TiffCodes(codes);
    const rivurov_test::DecodeOutcome ours = Ours(stream);
    EXPECT_EQ(ours.result, LZW_END_OF_DATA);
    EXPECT_EQ(ours.out, Bytes(766, 65));
    // With more bits after it, rivurov decodes the code as data too.
    Bytes longer = stream;
    longer.push_back(0);
    const rivurov_test::DecodeOutcome more = Ours(longer);
    EXPECT_GT(more.out.size(), 766u);
    const Peer peer = Libtiff(stream, 767);
    EXPECT_TRUE(peer.ok) << "libtiff now ends the strip at the look-alike code too";
    if (peer.ok) {
        EXPECT_EQ(Bytes(peer.out.begin(), peer.out.begin() + 766), ours.out);
    }
}

TEST(LibtiffDifferences, BothRefuseWhatTheyShouldAndStopAtTheStripSize) {
    // Not differences: a code beyond the table, a root as first code and
    // a stream that stops early are refused by libtiff when it needs the
    // bytes; given a smaller strip, it stops before them, as rivurov's
    // output does at the same place.
    const Bytes beyond = rivurov_test::TiffCodes({256, 65, 66, 300, 67, 257});
    EXPECT_EQ(Ours(beyond).result, LZW_ERR_CODE);
    EXPECT_EQ(Ours(beyond).out, (Bytes{65, 66}));
    EXPECT_FALSE(Libtiff(beyond, 3).ok);
    const Peer two = Libtiff(beyond, 2);
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(two.out, (Bytes{65, 66}));
    EXPECT_FALSE(Libtiff(rivurov_test::TiffCodes({65, 66, 67, 257}), 3).ok);
    EXPECT_FALSE(Libtiff(rivurov_test::TiffCodes({256, 65, 66}), 3).ok);
}

}  // namespace
