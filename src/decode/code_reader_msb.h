// TIFF-order code reader: codes of codeWidth bits, most significant bit
// first. The unread bits of the stream are the low 8 - bitCount bits of
// inByte, then the input buffer. A code that straddles the end of an input
// piece is gathered into pendingCode / pendingBits and finished by a
// continued read at the next call.
#ifndef RIVUROV_CODE_READER_MSB_H
#define RIVUROV_CODE_READER_MSB_H

#include <cstring>

#include "decode_context.h"

namespace rivurov {

inline uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#elif defined(__GNUC__)
    return __builtin_bswap64(v);
#else
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
#endif
}

struct LzwReadCodeMsb {
    // Stream rules of TIFF order: the end-of-stream tests apply, a full
    // table must be cleared before the next data code, and the first code
    // must be the clear code.
    static constexpr bool kEndOfStreamTests = true;
    static constexpr bool kDeferredClear = false;
    static constexpr bool kRootMayLead = false;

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
            d.state = DEC_RUN;
            if (LzwPendingTooWide(d, code)) return true;
            acc = static_cast<uint32_t>(d.pendingCode);
            have = d.pendingBits;
            c = 8;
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
    // the stream, left-aligned in `buf`, `n` of them valid; in[0] is the
    // first byte not yet loaded. Refill reads eight bytes (the caller makes
    // sure they are there) and leaves at least 56 valid bits, enough for
    // four codes. Finish gives back the whole bytes not yet used and
    // rebuilds inByte / bitCount as the byte-wise reader leaves them.
    struct Accumulator {
        uint64_t buf;
        int n;

        static constexpr std::size_t kLookahead = 8;

        RIVUROV_INLINE Accumulator(uint32_t inByte, int32_t bitCount)
            : buf(bitCount >= 8 ? 0 : uint64_t{inByte} << (56 + bitCount)), n(8 - bitCount) {}

        RIVUROV_INLINE void Refill(const uint8_t *&in) {
            buf |= LoadBigEndian64(in) >> n;
            in += (63 - n) >> 3;
            n |= 56;
        }

        // Near the end of the input: whole bytes one at a time, none from
        // `last` on.
        RIVUROV_INLINE void RefillTail(const uint8_t *&in, const uint8_t *last) {
            while (n <= 56 && in < last) {
                buf |= uint64_t{*in++} << (56 - n);
                n += 8;
            }
        }

        RIVUROV_INLINE int32_t Take(int w) {
            const int32_t code = static_cast<int32_t>(buf >> (64 - w));
            buf <<= w;
            n -= w;
            return code;
        }

        // The same with mask = 2^w - 1 at hand: one rotation brings the
        // code to the bottom, where it is cut off.
        RIVUROV_INLINE uint32_t Take(int w, uint64_t mask) {
            buf = (buf << w) | (buf >> ((64 - w) & 63));
            const uint64_t code = buf & mask;
            buf ^= code;
            n -= w;
            return static_cast<uint32_t>(code);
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
