// The pieces of the decoder's careful steps that every worker shares:
// delivery, the chain walk, table entries, the table reset and the
// end-of-stream tests.
#ifndef RIVUROV_DECODE_STEPS_H
#define RIVUROV_DECODE_STEPS_H

#include <cstring>

#include "decode_context.h"

namespace rivurov {

RIVUROV_INLINE void LzwResetOutput(DecodeContext &d) {
    d.outNext = d.outStart;
    d.outLeft = static_cast<uint16_t>(d.outEnd - d.outStart);
}

// Copy staged bytes to the output; returns the number copied. When the
// staging buffer empties, the byte at stageWrite moves to stageStart (a
// partly assembled packed byte lives there). Staged bytes decoded straight
// into the output (see directEnd) are already in place; any of them that
// this delivery does not reach are copied into the staging buffer.
RIVUROV_INLINE std::size_t LzwDeliver(DecodeContext &d) {
    const std::size_t avail = static_cast<std::size_t>(d.stageWrite - d.stageRead);
    const std::size_t n = avail < d.outLeft ? avail : d.outLeft;
    std::size_t direct = static_cast<std::size_t>(d.directEnd - d.stageRead);
    if (direct > n) {
        std::memcpy(d.stageRead + n, d.outNext + n, direct - n);
        direct = n;
    }
    if (n > direct) std::memcpy(d.outNext + direct, d.stageRead + direct, n - direct);
    d.outNext += n;
    if (n == avail) {
        *d.stageStart = *d.stageWrite;
        d.stageRead = d.stageStart;
        d.stageWrite = d.stageStart;
    } else {
        d.stageRead += n;
    }
    d.directEnd = d.stageRead;
    d.outLeft -= static_cast<uint32_t>(n);
    return n;
}

// Before a return: staged bytes that were decoded straight into the output
// and not delivered move into the staging buffer, where the next call
// finds them.
RIVUROV_INLINE void LzwKeepDirectStaged(DecodeContext &d) {
    if (d.directEnd != d.stageRead) {
        std::memcpy(d.stageRead, d.outNext, static_cast<std::size_t>(d.directEnd - d.stageRead));
        d.directEnd = d.stageRead;
    }
}

// Strings staged as decoded.
struct PlainStage {
    static constexpr bool kPacked = false;
    static constexpr bool kStagedAsDecoded = true;
    struct State {
        explicit State(const KelLzwRecord *) {}
        void StoreTo(KelLzwRecord *) const {}
    };
    static RIVUROV_INLINE void AfterString(State &, uint8_t *, uint8_t *) {}
};

// Write the last `steps` bytes of the string of code c, ending at `end`,
// walking the prefix chain back from its last byte; returns the code the
// walk reached (the string's first byte after length - 1 steps). The walk
// is counted and stays inside the tables whatever they hold, so no table
// contents can steer it elsewhere.
RIVUROV_INLINE uint32_t LzwWalkChain(const uint8_t *suffix, const uint16_t *prefix, uint8_t *end, uint32_t c,
                                     std::size_t steps) {
    uint8_t *q = end;
    uint8_t *const stop = end - steps;
    while (q != stop) {
        *--q = suffix[c];
        c = prefix[c] & (kTableEntries - 1);
    }
    return c;
}

// Write the string of a defined code, `len` bytes ending at `end`, along
// its chain; returns its first byte.
RIVUROV_INLINE uint8_t LzwWriteChain(const DecodeContext &d, uint8_t *end, int32_t code, std::size_t len) {
    const uint8_t first =
        static_cast<uint8_t>(LzwWalkChain(d.suffix, d.prefix, end, static_cast<uint32_t>(code), len - 1));
    end[-static_cast<std::ptrdiff_t>(len)] = first;
    return first;
}

// Write the string of a defined code at stageWrite.
RIVUROV_INLINE void LzwExpandString(DecodeContext &d, int32_t code) {
    const std::size_t len = d.length[code];
    uint8_t *const end = d.stageWrite + len;
    d.firstChar = LzwWriteChain(d, end, code, len);
    d.stageWrite = end;
}

// Record entry e as (prefixCode, byte).
RIVUROV_INLINE void LzwSetEntry(const DecodeContext &d, int32_t e, int32_t prefixCode, uint8_t byte) {
    d.suffix[e] = byte;
    d.prefix[e] = static_cast<uint16_t>(prefixCode);
    d.length[e] = static_cast<uint16_t>(d.length[prefixCode] + 1);
}

// Add (prefixCode, byte) as entry nextCode; the caller has checked that the
// table has room.
RIVUROV_INLINE void LzwAddEntry(DecodeContext &d, int32_t prefixCode, uint8_t byte) {
    const int32_t e = d.nextCode++;
    LzwSetEntry(d, e, prefixCode, byte);
    LzwGrowWidth(e, d.earlyChange, d.codeWidth, d.widthLimit);
}

RIVUROV_INLINE void LzwDecoderResetTable(DecodeContext &d) {
    LzwResetCodeSpace(d.clearCode, d.initialWidth, d.nextCode, d.codeWidth, d.widthLimit);
}

// Writers that end on a code one bit narrower than the reader expects,
// right after a width growth: at the end of an input piece, a whole code
// equal to twice the end code, followed only by zero bits, is the end.
// A piece of exactly 8,192 or 32,000 bytes is read without the tests.
template <class Reader>
RIVUROV_INLINE void LzwEndOfStreamTests(const DecodeContext &d, bool haveCode, int32_t &cur) {
    if (d.inNext != d.inEnd) return;
    const int32_t half = d.widthLimit >> 1;
    if (d.nextCode != half - 1 && d.nextCode != half) return;
    const std::ptrdiff_t size = d.inEnd - d.inStart;
    if (size == 8192 || size == 32000) return;
    if (haveCode) {
        if (cur == 2 * d.eoiCode && Reader::RestIsZero(d)) cur = d.eoiCode;
    } else if (d.pendingCode == d.eoiCode && !(d.codeWidth == 10 && d.inByte == 1)) {
        cur = d.eoiCode;
    }
}

}  // namespace rivurov

#endif
