// Internal declarations shared by the three subsystems: table-block layout,
// the shared table reset and the worker entry points.
#ifndef RIVUROV_CODEC_INTERNAL_H
#define RIVUROV_CODEC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "rivurov.h"

// Hot helpers are forced inline so that the workers' register structs never
// escape to memory.
#if defined(__GNUC__)
#define RIVUROV_INLINE inline __attribute__((always_inline))
#define RIVUROV_INLINE_LAMBDA __attribute__((always_inline))
#else
#define RIVUROV_INLINE inline
#define RIVUROV_INLINE_LAMBDA
#endif

// The fast loops are functions of their own, so that their hot values get
// the registers; the helpers they call are folded into them.
#if defined(__GNUC__)
#define RIVUROV_NOINLINE __attribute__((noinline))
#else
#define RIVUROV_NOINLINE
#endif

namespace rivurov {

constexpr int kTableEntries = 4096;
constexpr int kMaxCodeWidth = 12;
constexpr std::size_t kStageBytes = 8192;        // staged output and scratch
constexpr std::size_t kStageThreshold = 4096;    // deliver once more is staged
constexpr std::size_t kPrevPixelBytes = 4;       // predictor state after the stage
constexpr int32_t kInvalidCode = -1;             // mark of a code beyond the table
constexpr uint32_t kMaxBufferSize = 0xFFFF;      // buffers are counted in 16 bits

// GIF order has workers for 1 to 8 bits per sample: 1, 2 and 4 packed
// several to a byte, the others one byte per sample.
constexpr bool LzwGifDepthSupported(uint32_t bits) { return bits >= 1 && bits <= 8; }

constexpr std::size_t AlignUp(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Carving of the table block. Each area sits at a fixed offset; the working
// copy of the record goes at the first offset at or after the nominal one
// that suits the record's alignment.
struct BlockLayout {
    std::size_t prefix, suffix, length, firstChild, nextSibling, stage, work, size;
    bool hasChildLists;
};

constexpr BlockLayout MakeLayout(bool encoder) {
    const std::size_t stage = encoder ? 36864 : 20480;
    const std::size_t nominalWork = stage + kStageBytes + kPrevPixelBytes;
    const std::size_t work = AlignUp(nominalWork, alignof(KelLzwRecord));
    return BlockLayout{0,      8192,  12288, encoder ? std::size_t{20480} : 0,
                       encoder ? std::size_t{28672} : 0, stage, work,
                       work + sizeof(KelLzwRecord), encoder};
}

constexpr BlockLayout kDecoderLayout = MakeLayout(false);
constexpr BlockLayout kEncoderLayout = MakeLayout(true);

static_assert(kDecoderLayout.stage + kStageBytes + kPrevPixelBytes == 28676, "decoder carving");
static_assert(kEncoderLayout.stage + kStageBytes + kPrevPixelBytes == 45060, "encoder carving");
static_assert(kDecoderLayout.work % alignof(KelLzwRecord) == 0, "aligned working copy");
static_assert(kEncoderLayout.work % alignof(KelLzwRecord) == 0, "aligned working copy");

// Platform heap for the one table block of a context (fixed, not cleared).
void *LzwBlockAlloc(std::size_t size);
void LzwBlockFree(void *block);

// The code-space rules both sides share. They work on plain values, so the
// workers can apply them to their register copies.

// The width rule: once entry `entry` is added, the codes widen when the entry
// plus earlyChange reaches the limit, up to 12 bits.
RIVUROV_INLINE void LzwGrowWidth(int32_t entry, int32_t earlyChange, int32_t &width, int32_t &widthLimit) {
    const int32_t probe = entry + earlyChange;
    if (probe == widthLimit && probe < kTableEntries - 1) {
        ++width;
        widthLimit <<= 1;
    }
}

// The code space after a reset: the first free entry and the initial width.
RIVUROV_INLINE void LzwResetCodeSpace(int32_t clearCode, int32_t initialWidth, int32_t &nextCode,
                                      int32_t &width, int32_t &widthLimit) {
    nextCode = clearCode + 2;
    width = initialWidth;
    widthLimit = int32_t{1} << initialWidth;
}

// Set `count` child or sibling links to "none".
RIVUROV_INLINE void LzwClearLinks(uint16_t *links, int32_t count) {
    for (int32_t i = 0; i < count; ++i) links[i] = LZW_NO_CODE;
}

// Empty the string table: the shared reset of restarts, InitInputData and
// clear codes.
inline void LzwResetTable(KelLzwRecord *r) {
    LzwResetCodeSpace(r->clearCode, r->initialWidth, r->nextCode, r->codeWidth, r->widthLimit);
    if (r->firstChild != nullptr) LzwClearLinks(r->firstChild, r->clearCode);
}

// Release the block and clear the pointers into it (Done).
void LzwReleaseBlock(KelLzwRecord *r);

// Workers. Each runs on the working copy only.
int32_t LzwDecodeTiff(KelLzwRecord *w);
int32_t LzwDecodeTiffPredictor(KelLzwRecord *w);
bool LzwPredictorSupported(uint32_t bitsPerPixel, uint16_t rowPixels);
int32_t LzwDecodeGif8(KelLzwRecord *w);
int32_t LzwDecodeGif4(KelLzwRecord *w);
int32_t LzwDecodeGif2(KelLzwRecord *w);
int32_t LzwDecodeGif1(KelLzwRecord *w);
// True when the record (mode 1, packed depth) holds a partly filled byte.
bool LzwHasPartialByte(const KelLzwRecord *r);
// Pad a partly filled packed byte into the staged bytes; false when there
// is none.
bool LzwPadPartialByte(KelLzwRecord *w);
int32_t LzwEncodeTiff(KelLzwRecord *w);
int32_t LzwEncodeGif8(KelLzwRecord *w);
int32_t LzwEncodeGifPacked(KelLzwRecord *w);
// Bytes below 2^bitsPerSample (3, 5, 6 or 7 bits): the 8-bit worker, up to
// the first byte beyond the code size, which is refused.
int32_t LzwEncodeGifNarrow(KelLzwRecord *w);


}  // namespace rivurov

#endif
