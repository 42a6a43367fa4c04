// GIF-order code reader: codes of codeWidth bits, least significant bit
// first. The unread bits of the stream are bits bitCount to 7 of inByte
// (bit bitCount first), then the input buffer from bit 0 of each byte. A
// code that straddles the end of an input piece is gathered into
// pendingCode / pendingBits (its low bits) and finished by a continued read
// at the next call.
//
// The reader also carries the stream rules of GIF order that differ from
// TIFF order: no end-of-stream tests (the wider read of a narrow end code
// already yields the end code), codes that add nothing once the table is
// full (the clear code may come later), and a first code that may be a
// root when the leading clear code is missing.
#ifndef RIVUROV_CODE_READER_LSB_H
#define RIVUROV_CODE_READER_LSB_H

#include <cstring>

#include "decode_context.h"

namespace rivurov {

inline uint64_t LoadLittleEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

struct LzwReadCodeLsb {
    static constexpr bool kEndOfStreamTests = false;
    static constexpr bool kDeferredClear = true;
    static constexpr bool kRootMayLead = true;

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
                code = static_cast<int32_t>((d.inByte >> c) & LowMask(w));
                d.bitCount = c + w;
                return true;
            }
            const uint32_t need = static_cast<uint32_t>(w - avail + 7) >> 3;
            if (d.inLeft >= need) {
                acc = (d.inByte & 0xFFu) >> c;
                acc |= uint32_t{d.inNext[0]} << avail;
                if (need == 2) acc |= uint32_t{d.inNext[1]} << (avail + 8);
                code = static_cast<int32_t>(acc & LowMask(w));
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
                    acc |= ((d.inByte >> c) & LowMask(missing)) << have;
                    d.bitCount = c + missing;
                    d.pendingBits = w;
                    code = static_cast<int32_t>(acc);
                    return true;
                }
                acc |= ((d.inByte & 0xFFu) >> c) << have;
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
    // the stream, right-aligned in `buf` (next bit at bit 0), `n` of them
    // valid; in[0] is the first byte not yet loaded. Bits of `buf` above n
    // already hold the next stream bits, so a refill may OR them in again.
    struct Accumulator {
        uint64_t buf;
        int n;

        static constexpr std::size_t kLookahead = 8;

        RIVUROV_INLINE Accumulator(uint32_t inByte, int32_t bitCount)
            : buf(bitCount >= 8 ? 0 : uint64_t{(inByte & 0xFFu) >> bitCount}), n(8 - bitCount) {}

        RIVUROV_INLINE void Refill(const uint8_t *&in) {
            buf |= LoadLittleEndian64(in) << n;
            in += (63 - n) >> 3;
            n |= 56;
        }

        // Near the end of the input: whole bytes one at a time, none from
        // `last` on.
        RIVUROV_INLINE void RefillTail(const uint8_t *&in, const uint8_t *last) {
            while (n <= 56 && in < last) {
                buf |= uint64_t{*in++} << n;
                n += 8;
            }
        }

        RIVUROV_INLINE int32_t Take(int w) {
            const int32_t code = static_cast<int32_t>(buf & ((uint64_t{1} << w) - 1));
            buf >>= w;
            n -= w;
            return code;
        }

        // The same with mask = 2^w - 1 at hand.
        RIVUROV_INLINE uint32_t Take(int w, uint64_t mask) {
            const uint64_t code = buf & mask;
            buf >>= w;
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
};

}  // namespace rivurov

#endif
