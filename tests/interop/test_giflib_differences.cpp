// Where rivurov and giflib part ways on bad GIF-order input, pinned by
// small streams: what rivurov does and what the installed giflib does with
// the same LZW data as the one image of a GIF file. The differential fuzz
// target fuzz/fuzz_diff_giflib.cpp excuses exactly these cases, and the
// docs/bad-input.md lists them.
#include <gtest/gtest.h>

#include <vector>

#include "gif_reference.h"
#include "lzw_driver.h"
#include "memgif.h"

namespace {

using rivurov_test::Bytes;

rivurov_test::DecodeOutcome Ours(const Bytes &stream) {
    rivurov_test::DecodeSetup s;
    s.mode = LZW_MODE_GIF;
    s.bitsPerSample = 8;
    return rivurov_test::DecodeStream(s, stream, rivurov_test::Cuts::Whole(), 65535);
}

bool Giflib(const Bytes &stream, int width, int height, rivurov_test::GifImage *image) {
    return rivurov_test::GiflibReadGif(rivurov_test::WrapGif(width, height, 8, 8, stream), image);
}

TEST(GiflibDifferences, CodeBeyondTheTable) {
    // 300 while the next free entry is 259: rivurov delivers the two pixels
    // before it and refuses the rest; giflib makes up pixels for the code
    // and reads on.
    const Bytes stream = rivurov_test::PackGifCodes(8, {256, 65, 66, 300, 67, 68, 257});
    const rivurov_test::DecodeOutcome ours = Ours(stream);
    EXPECT_EQ(ours.result, LZW_ERR_CODE);
    EXPECT_EQ(ours.out, (Bytes{65, 66}));
    rivurov_test::GifImage image;
    EXPECT_TRUE(Giflib(stream, 2, 2, &image)) << "giflib now refuses a code beyond its table";
    if (image.indices.size() >= 2) {
        EXPECT_EQ(Bytes(image.indices.begin(), image.indices.begin() + 2), ours.out);
    }
}

TEST(GiflibDifferences, WhatBothReadAlike) {
    // Not differences: a missing leading clear code, a full table going on
    // without a clear code (both read on), and the first codes both refuse.
    rivurov_test::GifImage image;
    const Bytes rootFirst = rivurov_test::PackGifCodes(8, {65, 66, 67, 68, 257});
    EXPECT_EQ(Ours(rootFirst).result, LZW_END_OF_DATA);
    EXPECT_EQ(Ours(rootFirst).out, (Bytes{65, 66, 67, 68}));
    ASSERT_TRUE(Giflib(rootFirst, 2, 2, &image));
    EXPECT_EQ(image.indices, (Bytes{65, 66, 67, 68}));

    std::vector<int> codes = {256, 65};
    for (int i = 0; i < 3838; ++i) codes.push_back(65 + i % 3);
    codes.insert(codes.end(), {66, 67, 68, 257});
    const Bytes full = rivurov_test::PackGifCodes(8, codes);
    const rivurov_test::DecodeOutcome ours = Ours(full);
    EXPECT_EQ(ours.result, LZW_END_OF_DATA);
    ASSERT_EQ(ours.out.size(), 3842u);
    ASSERT_TRUE(Giflib(full, 113, 34, &image));
    EXPECT_EQ(image.indices, ours.out);

    for (const std::vector<int> &bad : {std::vector<int>{257, 65, 66, 257}, std::vector<int>{300, 65, 66, 257},
                                        std::vector<int>{256, 300, 65, 66, 257}}) {
        const Bytes s = rivurov_test::PackGifCodes(8, bad);
        EXPECT_EQ(Ours(s).result, LZW_ERR_CODE);
        EXPECT_TRUE(Ours(s).out.empty());
        EXPECT_FALSE(Giflib(s, 1, 1, &image));
    }
}

}  // namespace
