// Very old TIFF writers stored LZW strips with the codes packed least
// significant bit first and the width growing without the early change:
// the code stream of GIF order at 8 bits per sample. libtiff still reads
// such strips (it tells them by their first bytes), so a mode-1 stream at
// 8 bits, stored as a TIFF LZW strip, is read back by libtiff as the bytes
// we encoded, and our mode-1 decoder reads what libtiff reads.
#include <gtest/gtest.h>

#include "lzw_driver.h"
#include "memtiff.h"

using namespace rivurov_test;

namespace {

struct Image {
    const char *name;
    uint32_t width, height;
    uint16_t samples;
    Bytes data;
};

TEST(LsbFirstTiffStrips, LibtiffReadsGifOrderAtEightBitsAsAnOldStyleStrip) {
    QuietLibtiff();
    const Image images[] = {
        {"photo rgb", 300, 120, 3, PhotoLike(300, 120, 3, 5)},  // fills and clears the table
        {"gradient gray", 257, 64, 1, Gradient(257, 64, 1)},
        {"runs", 1000, 20, 1, Runs(20000, 9)},
        {"one pixel", 1, 1, 1, Bytes{0x42}},
    };
    for (const Image &im : images) {
        SCOPED_TRACE(im.name);
        const Bytes lzw = EncodeStream(LZW_MODE_GIF, im.data, Cuts::Whole(), 4096);
        StripImage layout;
        layout.width = im.width;
        layout.height = im.height;
        layout.samplesPerPixel = im.samples;
        ASSERT_EQ(layout.StripBytes(), im.data.size());
        EXPECT_EQ(ReadEncodedStrip(TiffWithRawStrip(layout, lzw)), im.data);

        DecodeSetup setup;
        setup.mode = LZW_MODE_GIF;
        const DecodeOutcome ours = DecodeStream(setup, lzw, Cuts::Random(700, 3), 333, true);
        EXPECT_EQ(ours.result, LZW_END_OF_DATA);
        EXPECT_EQ(ours.out, im.data);
    }
}

}  // namespace
