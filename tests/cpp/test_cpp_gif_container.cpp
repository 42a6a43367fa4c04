// The tool's reader of the GIF container (tools/cli/gif_container.cpp), on
// its own: a small file read whole, and every cut of it, each in a heap
// block of exactly its size so that a sanitizer build sees any byte read
// past the file. A cut file is damaged, never read past its end, and the
// data it gives of an image is the beginning of that image's data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gif_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

// GIF89a, 4 x 2 pixels, a global table of two colours, a graphic control
// extension, one image whose data comes in sub-blocks of 3, 2 and 1 bytes,
// the trailer.
Bytes SmallGif() {
    Bytes f = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80, 0, 0};
    f.insert(f.end(), {0, 0, 0, 255, 255, 255});
    f.insert(f.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0});
    f.push_back(2);  // minimum code size
    f.insert(f.end(), {3, 0x8C, 0x2D, 0x99, 2, 0x87, 0x2A, 1, 0x1C, 0});
    f.push_back(0x3B);
    return f;
}

const Bytes kImageData = {0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C};

TEST(GifContainer, ReadsTheWholeFile) {
    const Bytes file = SmallGif();
    const rivurov_cli::GifContainer g = rivurov_cli::ReadGifContainer(file);
    EXPECT_EQ(g.damage, "");
    EXPECT_FALSE(g.not_gif);
    EXPECT_EQ(g.screen_width, 4);
    EXPECT_EQ(g.screen_height, 2);
    ASSERT_EQ(g.frames.size(), 1u);
    EXPECT_EQ(g.frames[0].width, 4);
    EXPECT_EQ(g.frames[0].height, 2);
    EXPECT_EQ(g.frames[0].table_bits, 1);
    EXPECT_EQ(g.frames[0].min_code_size, 2);
    EXPECT_EQ(g.frames[0].lzw, kImageData);
}

TEST(GifContainer, EveryCutIsDamagedAndReadNoFurther) {
    const Bytes file = SmallGif();
    for (std::size_t keep = 0; keep < file.size(); ++keep) {
        SCOPED_TRACE("the first " + std::to_string(keep) + " bytes");
        // A block of exactly `keep` bytes.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
        const rivurov_cli::GifContainer g = rivurov_cli::ReadGifContainer(cut);
        EXPECT_NE(g.damage, "");
        ASSERT_LE(g.frames.size(), 1u);
        if (!g.frames.empty()) {
            const Bytes &lzw = g.frames[0].lzw;
            ASSERT_LE(lzw.size(), kImageData.size());
            EXPECT_TRUE(std::equal(lzw.begin(), lzw.end(), kImageData.begin()));
        }
    }
}

}  // namespace
