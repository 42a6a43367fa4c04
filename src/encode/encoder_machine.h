// The one encoder state machine. Per symbol it does one table search; only
// when the search fails does it write the code of the string matched so far
// and add that string extended by the symbol. A clear code is written first
// and whenever the table is full. `state` says what the next call does
// first: 1 write the clear code, 2 take the next symbol, 3 finish a clear
// code, 5 finish a string code and then add its entry.
//
// Points of variation: the code writer (bit order) and the symbol source
// (whole bytes, or samples packed several to a byte).
#ifndef RIVUROV_ENCODER_MACHINE_H
#define RIVUROV_ENCODER_MACHINE_H

#include "encoder_table.h"

namespace rivurov {

// A symbol source is loaded from the working copy with the machine's
// registers and stored back with them; Next takes one symbol, or says that
// the input is used up.

// One symbol per input byte.
struct ByteSymbols {
    static constexpr bool kWholeBytes = true;
    explicit ByteSymbols(const KelLzwRecord *) {}
    void StoreTo(KelLzwRecord *) const {}
    RIVUROV_INLINE bool Next(EncodeContext &e, uint32_t &b) {
        if (e.inLeft == 0) return false;
        b = *e.inNext++;
        --e.inLeft;
        return true;
    }
};

// Samples of 1, 2 or 4 bits packed into the input bytes, the first sample of
// a byte in its top bits. samplesPerPixel holds the bit position of the next
// sample in the byte at inNext (8: that byte is used up); inNext and inLeft
// move only when a sample from the next byte is wanted, so the byte being
// taken apart stays counted in inLeft. With rowPixels set, a row of that
// many samples ends its last byte: the next sample starts a new byte.
struct PackedSymbols {
    static constexpr bool kWholeBytes = false;
    uint32_t bits;
    uint32_t mask;
    uint32_t position;
    uint32_t pixelCount;
    uint32_t rowPixels;

    explicit PackedSymbols(const KelLzwRecord *r)
        : bits(r->bitsPerSample), mask((uint32_t{1} << r->bitsPerSample) - 1), position(r->samplesPerPixel),
          pixelCount(r->pixelCount), rowPixels(r->rowPixels) {}

    void StoreTo(KelLzwRecord *r) const {
        r->samplesPerPixel = position;
        r->pixelCount = static_cast<uint16_t>(pixelCount);
    }

    RIVUROV_INLINE bool Next(EncodeContext &e, uint32_t &b) {
        // A position past the byte (8, or more in a record written by hand)
        // moves to the next byte; none is skipped when no input is left.
        if (position >= 8) {
            if (e.inLeft != 0) {
                ++e.inNext;
                --e.inLeft;
            }
            position = 0;
        }
        if (e.inLeft == 0) return false;
        b = (static_cast<uint32_t>(*e.inNext) >> ((8 - position - bits) & 7)) & mask;
        pixelCount = (pixelCount + 1) & 0xFFFF;
        position += bits;
        if (rowPixels != 0 && pixelCount == rowPixels) {
            position = 8;
            pixelCount = 0;
        }
        return true;
    }
};

// Fast loop over whole bytes while the output has room for any two codes
// (a string code and a clear code take at most four bytes with the bits
// already pending), so no write can stop. Works on plain locals and stores
// them back; the careful machine handles everything else.
template <class Writer>
RIVUROV_INLINE void LzwEncodeBytesFast(EncodeContext &e) {
    const uint8_t *const inStart = e.inNext;
    const uint8_t *in = inStart;
    const uint8_t *const inStop = inStart + e.inLeft;
    uint8_t *out = e.outNext;
    uint8_t *const outEnd = e.outEnd;
    uint32_t acc = e.bitBuffer;
    int bits = e.bitCount;
    int32_t prev = e.prevCode;
    int32_t nextCode = e.nextCode;
    int32_t width = e.codeWidth;
    int32_t widthLimit = e.widthLimit;
    const uint16_t *const firstChild = e.firstChild;
    const uint16_t *const nextSibling = e.nextSibling;
    const uint8_t *const suffix = e.suffix;

    if (prev == LZW_NO_CODE && in != inStop) prev = *in++;
    acc = Writer::AccumulatorFromBuffer(acc, bits);
    while (in != inStop) {
        const uint32_t b = *in++;
        uint32_t c = firstChild[prev];
        while (c != LZW_NO_CODE && suffix[c] != b) c = nextSibling[c];
        if (c != LZW_NO_CODE) {
            prev = static_cast<int32_t>(c);
            continue;
        }
        if (outEnd - out < 4) {
            --in;  // not taken after all: the careful steps write this code
            break;
        }
        Writer::Put(acc, bits, out, static_cast<uint32_t>(prev), width);
        if (nextCode < kTableEntries) {
            const int32_t n = nextCode++;
            LzwLinkEntry(e, n, prev, b);
            LzwGrowWidth(n, e.earlyChange, width, widthLimit);
        } else {
            Writer::Put(acc, bits, out, static_cast<uint32_t>(e.clearCode), width);
            LzwResetCodeSpace(e.clearCode, e.initialWidth, nextCode, width, widthLimit);
            LzwClearLinks(e.firstChild, e.clearCode);
        }
        prev = static_cast<int32_t>(b);
    }
    e.inNext = in;
    e.inLeft -= static_cast<uint32_t>(in - inStart);
    e.outLeft -= static_cast<uint32_t>(out - e.outNext);
    e.outNext = out;
    e.bitBuffer = Writer::BufferFromAccumulator(acc, bits);
    e.bitCount = bits;
    e.prevCode = prev;
    e.nextCode = nextCode;
    e.codeWidth = width;
    e.widthLimit = widthLimit;
}

template <class Writer, class Symbols>
int32_t LzwEncodeRun(KelLzwRecord *w) {
    EncodeContext e(w);
    Symbols symbols(w);
    auto leave = [&](int32_t result) {
        e.StoreTo(w);
        symbols.StoreTo(w);
        return result;
    };
    uint32_t b = 0;

    switch (e.state) {
    case ENC_START:
        if (Writer::Write(e, e.clearCode, true) == LZW_OUTPUT_FULL) {
            e.state = ENC_MID_CLEAR;
            return leave(LZW_OUTPUT_FULL);
        }
        e.state = ENC_RUN;
        break;
    case ENC_RUN:
        break;
    case ENC_MID_CLEAR:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        e.state = ENC_RUN;
        break;
    case ENC_MID_CODE:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        b = e.inByte;
        e.state = ENC_RUN;
        goto insert;
    default:
        return LZW_ERR_CODE;  // only KelLzwEncodeDone acts on its own states
    }

    for (;;) {
        if constexpr (Symbols::kWholeBytes) LzwEncodeBytesFast<Writer>(e);
        if (!symbols.Next(e, b)) return leave(LZW_NEED_INPUT);
        {
            const int32_t found = LzwTableSearch(e, b);
            if (found != LZW_NO_CODE) {
                e.prevCode = found;
                continue;
            }
        }
        if (Writer::Write(e, e.prevCode, true) == LZW_OUTPUT_FULL) {
            e.inByte = static_cast<uint8_t>(b);
            e.state = ENC_MID_CODE;
            return leave(LZW_OUTPUT_FULL);
        }
    insert:
        if (e.nextCode < kTableEntries) {
            LzwTableInsert(e, b);
        } else {
            // Full table: no entry; the symbol starts the next string.
            e.prevCode = static_cast<int32_t>(b);
            const int32_t r = Writer::Write(e, e.clearCode, true);
            LzwTableReset(e);
            if (r == LZW_OUTPUT_FULL) {
                e.state = ENC_MID_CLEAR;
                return leave(LZW_OUTPUT_FULL);
            }
        }
    }
}

}  // namespace rivurov

#endif
