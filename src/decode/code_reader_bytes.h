// The byte-wise code reader both bit orders share. A code of codeWidth bits
// is taken from the unread bits of inByte (bitCount of its 8 bits are used
// up) and the next input bytes; when the input runs out in the middle of a
// code, the bits gathered so far wait in pendingCode / pendingBits and a
// continued read finishes the code at a later call. `Bits` says where the
// unread bits of a byte lie and how gathered bits join:
//   Take(byte, c, k)          the next k unread bits of a byte whose first
//                             c bits are used up;
//   Append(acc, have, v, k)   the k bits v after the `have` bits of acc;
//   Join(byte, c, next, n, w) a w-bit code from the unread bits of byte and
//                             the n bytes at next.
#ifndef RIVUROV_CODE_READER_BYTES_H
#define RIVUROV_CODE_READER_BYTES_H

#include "decode_context.h"

namespace rivurov {

inline uint32_t LzwLowMask(int bits) { return (uint32_t{1} << bits) - 1; }

// A code begun at a wider width than the one in force now (the table was
// reset under a partly read code) cannot be finished: the continued read
// takes no input, treats inByte as used up and yields a code beyond every
// table, so the stream winds down as at any invalid code.
constexpr int32_t kBeyondTables = 0x10000;

RIVUROV_INLINE bool LzwPendingTooWide(DecodeContext &d, int32_t &code) {
    if (d.pendingBits < d.codeWidth) return false;
    d.bitCount = 8;
    code = kBeyondTables;
    return true;
}

template <class Bits>
struct LzwBytewiseReader {
    // fresh: start a new code; otherwise finish the one in pendingCode.
    // Returns false (nothing stored) when the input runs out.
    static RIVUROV_INLINE bool Read(DecodeContext &d, int32_t &code, bool fresh) {
        const int w = d.codeWidth;
        uint32_t acc = 0;
        int have = 0;
        int c = 8;
        if (fresh) {
            c = d.bitCount;
            const int avail = 8 - c;
            if (w <= avail) {
                code = static_cast<int32_t>(Bits::Take(d.inByte, c, w));
                d.bitCount = c + w;
                return true;
            }
            const uint32_t need = static_cast<uint32_t>(w - avail + 7) >> 3;
            if (d.inLeft >= need) {
                code = static_cast<int32_t>(Bits::Join(d.inByte, c, d.inNext, need, w));
                d.inByte = d.inNext[need - 1];
                d.inNext += need;
                d.inLeft -= need;
                const int left = (c + w) & 7;
                d.bitCount = left == 0 ? 8 : left;
                return true;
            }
        } else {
            d.state = DEC_RUN;
            if (LzwPendingTooWide(d, code)) return true;
            acc = static_cast<uint32_t>(d.pendingCode);
            have = d.pendingBits;
        }
        // One byte at a time.
        for (;;) {
            if (c < 8) {
                const int a = 8 - c;
                const int missing = w - have;
                if (missing <= a) {
                    acc = Bits::Append(acc, have, Bits::Take(d.inByte, c, missing), missing);
                    d.bitCount = c + missing;
                    d.pendingBits = w;
                    code = static_cast<int32_t>(acc);
                    return true;
                }
                acc = Bits::Append(acc, have, Bits::Take(d.inByte, c, a), a);
                have += a;
                c = 8;
            }
            if (d.inLeft == 0) {
                d.pendingCode = static_cast<int32_t>(acc);
                d.pendingBits = have;
                d.bitCount = 8;
                return false;
            }
            d.inByte = *d.inNext++;
            --d.inLeft;
            c = 0;
        }
    }
};

// The end of a fast-loop run, for both accumulators: the whole bytes not
// yet used go back to the input, and inByte / bitCount are rebuilt as the
// byte-wise reader leaves them (n bits were still unread).
RIVUROV_INLINE void LzwFinishAccumulator(int n, const uint8_t *&in, const uint8_t *start, uint32_t &inByte,
                                         int32_t &bitCount) {
    in -= n / 8;
    if (in != start) inByte = in[-1];
    bitCount = 8 - n % 8;
}

}  // namespace rivurov

#endif
