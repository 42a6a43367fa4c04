// Set-up against a heap that can refuse: the only failure of the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "context/codec_internal.h"

namespace {
bool g_refuse = false;
std::size_t g_lastSize = 0;
}  // namespace

namespace rivurov {
void *LzwBlockAlloc(std::size_t size) {
    g_lastSize = size;
    return g_refuse ? nullptr : std::malloc(size);
}
void LzwBlockFree(void *block) { std::free(block); }
}  // namespace rivurov

namespace {

struct RefusingHeap : ::testing::Test {
    void SetUp() override { g_refuse = true; }
    void TearDown() override { g_refuse = false; }
};

TEST_F(RefusingHeap, InitReportsNoMemoryAndKeepsTablePointers) {
    for (bool encoder : {false, true}) {
        KelLzwRecord r;
        std::memset(&r, 0x11, sizeof r);
        uint16_t *const sentinel = r.prefix;
        const int32_t res = encoder ? KelLzwEncodeInit(&r, 2) : KelLzwDecodeInit(&r, 2);
        EXPECT_EQ(res, LZW_ERR_NO_MEMORY);
        EXPECT_EQ(r.mode, 2);
        EXPECT_EQ(r.clearCode, 256);
        EXPECT_EQ(r.eoiCode, 257);
        EXPECT_EQ(r.codeWidth, 9);
        EXPECT_EQ(r.widthLimit, 512);
        EXPECT_EQ(r.nextCode, 258);
        EXPECT_EQ(r.initialWidth, 9);
        EXPECT_EQ(r.prefix, sentinel);
        EXPECT_EQ(r.state, 0x11111111);
    }
}

TEST(TableBlock, SizeEndsWithTheAlignedWorkingCopy) {
    KelLzwRecord r;
    ASSERT_EQ(KelLzwDecodeInit(&r, 2), LZW_OK);
    EXPECT_EQ(g_lastSize, rivurov::kDecoderLayout.work + sizeof(KelLzwRecord));
    KelLzwDecodeDone(&r);
    ASSERT_EQ(KelLzwEncodeInit(&r, 2), LZW_OK);
    EXPECT_EQ(g_lastSize, rivurov::kEncoderLayout.work + sizeof(KelLzwRecord));
    KelLzwDecodeDone(&r);
    if (alignof(KelLzwRecord) == 8) {
        EXPECT_EQ(rivurov::kDecoderLayout.work, 28680u);
        EXPECT_EQ(rivurov::kEncoderLayout.work, 45064u);
    } else {
        EXPECT_EQ(rivurov::kDecoderLayout.work, 28676u);
        EXPECT_EQ(rivurov::kEncoderLayout.work, 45060u);
    }
}

}  // namespace
