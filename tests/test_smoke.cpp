/*
 * Encodes generated data, decodes the resulting stream, and expects LZW_END_OF_DATA and exactly
 * the bytes it started from.
 */
#include <gtest/gtest.h>
#include "lzw_driver.h"
using namespace rivurov_test;
TEST(Smoke, RoundTrip) {
    Bytes d = PhotoLike(300, 200, 3, 5);
    Bytes s = EncodeStream(2, d, Cuts::Whole(), 65535);
    DecodeOutcome o = DecodeStream(DecodeSetup{}, s, Cuts::Whole(), 65535);
    EXPECT_EQ(o.result, LZW_END_OF_DATA);
    EXPECT_EQ(o.out, d);
}
