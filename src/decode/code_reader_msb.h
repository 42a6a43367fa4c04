// TIFF-order code reader: codes of codeWidth bits, most significant bit
// first. The unread bits of the stream are the low 8 - bitCount bits of
// inByte, then the input buffer. A code that straddles the end of an input
// piece is gathered into pendingCode / pendingBits and finished by a
// continued read at the next call.
#ifndef RIVUROV_CODE_READER_MSB_H
#define RIVUROV_CODE_READER_MSB_H

#include "decode_context.h"

namespace rivurov {

struct LzwReadCodeMsb {
    static uint32_t LowMask(int bits) { return (uint32_t{1} << bits) - 1; }

    // fresh: start a new code; otherwise finish the one in pendingCode.
    // Returns false (nothing stored) when the input runs out.
    static RIVUROV_INLINE bool Read(DecodeContext &d, int32_t &code, bool fresh) {
        const int w = d.codeWidth;
        uint32_t acc;
        int have;
        int c;
        if (fresh) {
            c = d.bitCount;
            const int avail = 8 - c;
            if (w <= avail) {
                code = static_cast<int32_t>((d.inByte >> (avail - w)) & LowMask(w));
                d.bitCount = c + w;
                return true;
            }
            const uint32_t need = static_cast<uint32_t>(w - avail + 7) >> 3;
            if (d.inLeft >= need) {
                acc = d.inByte & LowMask(avail);
                acc = (acc << 8) | d.inNext[0];
                if (need == 2) acc = (acc << 8) | d.inNext[1];
                code = static_cast<int32_t>(acc >> (avail + 8 * static_cast<int>(need) - w));
                d.inByte = d.inNext[need - 1];
                d.inNext += need;
                d.inLeft -= need;
                const int left = (c + w) & 7;
                d.bitCount = left == 0 ? 8 : left;
                return true;
            }
            acc = 0;
            have = 0;
        } else {
            acc = static_cast<uint32_t>(d.pendingCode);
            have = d.pendingBits;
            c = 8;
            d.state = DEC_RUN;
        }
        // Slow path: one byte at a time.
        for (;;) {
            if (c < 8) {
                const int a = 8 - c;
                const int missing = w - have;
                if (missing <= a) {
                    acc = (acc << missing) | ((d.inByte >> (a - missing)) & LowMask(missing));
                    d.bitCount = c + missing;
                    d.pendingBits = w;
                    code = static_cast<int32_t>(acc);
                    return true;
                }
                acc = (acc << a) | (d.inByte & LowMask(a));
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

    // The fresh read when at least two more input bytes are available, on
    // plain locals: the code is the next w bits after the unread low bits of
    // inByte.
    static RIVUROV_INLINE int32_t ReadWithTwoBytes(const uint8_t *&in, uint32_t &inByte, int &bitCount, int w) {
        const int avail = 8 - bitCount;
        const uint32_t acc = ((inByte & LowMask(avail)) << 16) | (uint32_t{in[0]} << 8) | in[1];
        const int32_t code = static_cast<int32_t>(acc >> (avail + 16 - w));
        const int need = (w - avail + 7) >> 3;
        inByte = in[need - 1];
        in += need;
        const int left = (bitCount + w) & 7;
        bitCount = left == 0 ? 8 : left;
        return code;
    }

    // True when the bits left unread in the last byte taken are all zero.
    static bool RestIsZero(const DecodeContext &d) {
        return (d.inByte & LowMask(8 - d.bitCount)) == 0;
    }
};

}  // namespace rivurov

#endif
