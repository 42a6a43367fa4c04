// The decoder's working registers. A worker loads the hot fields of the
// working copy into this struct at entry, runs on it, and stores it back on
// every return, so the loops work in registers rather than through the
// record (whose byte buffers would otherwise alias every field). The
// struct must stay a local of the worker whose address never escapes.
#ifndef RIVUROV_DECODE_CONTEXT_H
#define RIVUROV_DECODE_CONTEXT_H

#include <cstdint>

#include "../context/codec_internal.h"

namespace rivurov {

struct DecodeContext {
    // Code reader.
    const uint8_t *inNext;
    uint32_t inLeft;
    uint32_t inByte;
    int32_t bitCount;
    int32_t pendingCode;
    int32_t pendingBits;
    // Code space.
    int32_t nextCode;
    int32_t codeWidth;
    int32_t widthLimit;
    int32_t prevCode;
    int32_t state;
    int32_t savedCode;
    uint8_t firstChar;
    // Staging and output.
    uint8_t *stageRead;
    uint8_t *stageWrite;
    uint8_t *outNext;
    uint32_t outLeft;
    // Staged bytes from stageRead up to directEnd were decoded straight
    // into the output, where they will be delivered: the output holds them
    // at outNext on, the staging buffer does not. Only ever set within a
    // call; every return leaves none (see LzwKeepDirectStaged).
    uint8_t *directEnd;
    // Constant during a call.
    const uint8_t *inStart;
    const uint8_t *inEnd;
    uint8_t *outStart;
    uint8_t *outEnd;
    uint8_t *stageStart;
    uint8_t *stageLimit;
    uint16_t *prefix;
    uint8_t *suffix;
    uint16_t *length;
    int32_t clearCode;
    int32_t eoiCode;
    int32_t initialWidth;
    int32_t earlyChange;

    explicit DecodeContext(const KelLzwRecord *r)
        : inNext(r->inNext), inLeft(r->inLeft), inByte(r->inByte), bitCount(r->bitCount),
          pendingCode(r->pendingCode), pendingBits(r->pendingBits), nextCode(r->nextCode),
          codeWidth(r->codeWidth), widthLimit(r->widthLimit), prevCode(r->prevCode), state(r->state),
          savedCode(r->savedCode), firstChar(r->firstChar), stageRead(r->stageRead),
          stageWrite(r->stageWrite), outNext(r->outNext), outLeft(r->outLeft), directEnd(r->stageRead),
          inStart(r->inStart),
          inEnd(r->inEnd), outStart(r->outStart), outEnd(r->outEnd), stageStart(r->stageStart),
          stageLimit(r->stageLimit), prefix(r->prefix), suffix(r->suffix), length(r->length),
          clearCode(r->clearCode), eoiCode(r->eoiCode), initialWidth(r->initialWidth),
          earlyChange(r->earlyChange) {}

    void StoreTo(KelLzwRecord *r) const {
        r->inNext = inNext;
        r->inLeft = static_cast<uint16_t>(inLeft);
        r->inByte = static_cast<uint8_t>(inByte);
        r->bitCount = bitCount;
        r->pendingCode = pendingCode;
        r->pendingBits = pendingBits;
        r->nextCode = nextCode;
        r->codeWidth = codeWidth;
        r->widthLimit = widthLimit;
        r->prevCode = prevCode;
        r->state = state;
        r->savedCode = savedCode;
        r->firstChar = firstChar;
        r->stageRead = stageRead;
        r->stageWrite = stageWrite;
        r->outNext = outNext;
        r->outLeft = static_cast<uint16_t>(outLeft);
    }
};

}  // namespace rivurov

#endif
