// Set-up against a heap that can refuse: the only failure of the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "context/codec_internal.h"

namespace {
bool g_refuse = false;
std::size_t g_lastSize = 0;
void *g_lastBlock = nullptr;
}  // namespace

namespace rivurov {
void *LzwBlockAlloc(std::size_t size) {
    g_lastSize = size;
    g_lastBlock = g_refuse ? nullptr : std::malloc(size);
    return g_lastBlock;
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

// The carving of the block, by the layout's own numbers: the offset of
// each area from the block the heap gave, and the block's size, which ends
// with the working copy. The working copy sits at the nominal offset (28,676
// for a decoder, 45,060 for an encoder) rounded up to the record's
// alignment: 28,680 and 45,064 where the record holds 8-byte pointers.
TEST(TableBlock, AreasSitAtTheLayoutsOffsets) {
    struct Case {
        bool encoder;
        std::size_t prefix, suffix, length, firstChild, nextSibling, stage, nominalWork;
    };
    const Case cases[] = {
        {false, 0, 8192, 12288, 0, 0, 20480, 28676},
        {true, 0, 8192, 12288, 20480, 28672, 36864, 45060},
    };
    const std::size_t align = alignof(KelLzwRecord);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoder ? "encoder" : "decoder");
        KelLzwRecord r;
        std::memset(&r, 0, sizeof r);
        ASSERT_EQ(c.encoder ? KelLzwEncodeInit(&r, 2) : KelLzwDecodeInit(&r, 2), LZW_OK);
        const auto *base = static_cast<const uint8_t *>(g_lastBlock);
        const auto at = [base](const void *p) { return static_cast<std::size_t>(static_cast<const uint8_t *>(p) - base); };
        EXPECT_EQ(at(r.prefix), c.prefix);
        EXPECT_EQ(at(r.suffix), c.suffix);
        EXPECT_EQ(at(r.length), c.length);
        if (c.encoder) {
            EXPECT_EQ(at(r.firstChild), c.firstChild);
            EXPECT_EQ(at(r.nextSibling), c.nextSibling);
        } else {
            EXPECT_EQ(r.firstChild, nullptr);
            EXPECT_EQ(r.nextSibling, nullptr);
        }
        EXPECT_EQ(at(r.stageStart), c.stage);
        EXPECT_EQ(at(r.stageLimit), c.stage + 4096);
        const std::size_t work = (c.nominalWork + align - 1) / align * align;
        EXPECT_EQ(at(r.work), work);
        EXPECT_EQ(g_lastSize, work + sizeof(KelLzwRecord));
        if (sizeof(void *) == 8 && align == 8) {
            EXPECT_EQ(at(r.work), c.encoder ? 45064u : 28680u);
        }
        KelLzwDecodeDone(&r);
    }
}

}  // namespace
