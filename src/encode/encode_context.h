// The encoder's working registers, loaded from the working copy at entry and
// stored back on every return.
#ifndef RIVUROV_ENCODE_CONTEXT_H
#define RIVUROV_ENCODE_CONTEXT_H

#include <cstdint>

#include "../context/codec_internal.h"

namespace rivurov {

// Gives the code writers, the table steps and the state machine one mutable set of registers to
// work on. Moves made here reach the record only through StoreTo, so a resumable stop must set
// state first and then store. The table arrays are reached by pointer, so entries added there need
// no storing back.
struct EncodeContext {
    const uint8_t *inNext;
    uint32_t inLeft;
    uint8_t inByte;
    int32_t prevCode;
    int32_t nextCode;
    int32_t codeWidth;
    int32_t widthLimit;
    int32_t state;
    // Code writer.
    uint32_t bitBuffer;
    // Out of date after a stop inside a code: bitBuffer then holds a complete byte, which the
    // resuming Write stores before setting this to 0.
    int32_t bitCount;
    int32_t pendingCode;
    // With 3 bits held and a 9-bit code, 5 bits complete the byte and 4 remain here.
    int32_t pendingBits;
    uint8_t *outNext;
    uint32_t outLeft;
    // Constant during a call.
    uint8_t *outStart;
    uint8_t *outEnd;
    uint16_t *prefix;
    uint8_t *suffix;
    uint16_t *length;
    uint16_t *firstChild;
    uint16_t *nextSibling;
    int32_t clearCode;
    int32_t eoiCode;
    int32_t initialWidth;
    int32_t earlyChange;

    explicit EncodeContext(const KelLzwRecord *r)
        : inNext(r->inNext), inLeft(r->inLeft), inByte(r->inByte), prevCode(r->prevCode),
          nextCode(r->nextCode), codeWidth(r->codeWidth), widthLimit(r->widthLimit), state(r->state),
          bitBuffer(r->bitBuffer), bitCount(r->bitCount), pendingCode(r->pendingCode),
          pendingBits(r->pendingBits), outNext(r->outNext), outLeft(r->outLeft),
          outStart(r->outStart), outEnd(r->outEnd), prefix(r->prefix), suffix(r->suffix),
          length(r->length), firstChild(r->firstChild), nextSibling(r->nextSibling),
          clearCode(r->clearCode), eoiCode(r->eoiCode), initialWidth(r->initialWidth),
          earlyChange(r->earlyChange) {}

    void StoreTo(KelLzwRecord *r) const {
        r->inNext = inNext;
        // The count only falls after loading, so the narrowing loses nothing.
        r->inLeft = static_cast<uint16_t>(inLeft);
        r->inByte = inByte;
        r->prevCode = prevCode;
        r->nextCode = nextCode;
        r->codeWidth = codeWidth;
        r->widthLimit = widthLimit;
        r->state = state;
        r->bitBuffer = static_cast<uint8_t>(bitBuffer);
        r->bitCount = bitCount;
        r->pendingCode = pendingCode;
        r->pendingBits = pendingBits;
        r->outNext = outNext;
        r->outLeft = static_cast<uint16_t>(outLeft);
    }

    // Output buffer full: hand the whole buffer to the caller.
    void ResetOutput() {
        // The bytes stay in place until the next Store overwrites them, so the caller must take
        // them before resuming.
        outNext = outStart;
        outLeft = static_cast<uint16_t>(outEnd - outStart);
    }
};

}  // namespace rivurov

#endif
