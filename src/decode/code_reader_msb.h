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

    // Accumulator form of the reader for the fast loop: the unread bits of
    // the stream, the next one highest, in the low `n` bits of `buf`. Refill
    // needs four input bytes; Finish gives back the whole bytes not yet used
    // and rebuilds inByte / bitCount as the byte-wise reader leaves them.
    struct Accumulator {
        uint64_t buf;
        int n;

        RIVUROV_INLINE Accumulator(uint32_t inByte, int32_t bitCount)
            : buf(inByte & LowMask(8 - bitCount)), n(8 - bitCount) {}

        RIVUROV_INLINE void Refill(const uint8_t *&in) {
            if (n <= 32) {
                const uint32_t word = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) |
                                      (uint32_t{in[2]} << 8) | in[3];
                buf = (buf << 32) | word;
                in += 4;
                n += 32;
            }
        }

        RIVUROV_INLINE int32_t Take(int w) {
            n -= w;
            return static_cast<int32_t>((buf >> n) & LowMask(w));
        }

        RIVUROV_INLINE void Finish(const uint8_t *&in, const uint8_t *start, uint32_t &inByte,
                                   int32_t &bitCount) const {
            in -= n / 8;
            if (in != start) inByte = in[-1];
            bitCount = 8 - n % 8;
        }
    };

    // True when the bits left unread in the last byte taken are all zero.
    static bool RestIsZero(const DecodeContext &d) {
        return (d.inByte & LowMask(8 - d.bitCount)) == 0;
    }
};

}  // namespace rivurov

#endif
