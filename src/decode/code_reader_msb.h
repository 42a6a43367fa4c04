// TIFF-order code reader: codes of codeWidth bits, most significant bit
// first. The unread bits of the stream are the low 8 - bitCount bits of
// inByte, then the input buffer. A code that straddles the end of an input
// piece is gathered into pendingCode / pendingBits and finished by a
// continued read at the next call.
#ifndef RIVUROV_CODE_READER_MSB_H
#define RIVUROV_CODE_READER_MSB_H

#include <cstring>

#include "byte_order.h"
#include "code_reader_bytes.h"

namespace rivurov {

struct MsbBits {
    static uint32_t Take(uint32_t byte, int c, int k) { return (byte >> (8 - c - k)) & LzwLowMask(k); }
    static uint32_t Append(uint32_t acc, int, uint32_t v, int k) { return (acc << k) | v; }
    static uint32_t Join(uint32_t byte, int c, const uint8_t *next, uint32_t need, int w) {
        const int avail = 8 - c;
        uint32_t acc = byte & LzwLowMask(avail);
        acc = (acc << 8) | next[0];
        if (need == 2) acc = (acc << 8) | next[1];
        return acc >> (avail + 8 * static_cast<int>(need) - w);
    }
};

struct LzwReadCodeMsb : LzwBytewiseReader<MsbBits> {
    // Stream rules of TIFF order: the end-of-stream tests apply, a full
    // table must be cleared before the next data code, and the first code
    // must be the clear code.
    static constexpr bool kEndOfStreamTests = true;
    static constexpr bool kDeferredClear = false;
    static constexpr bool kRootMayLead = false;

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

        // The next w-bit code, with mask = 2^w - 1: one rotation brings
        // the code to the bottom, where it is cut off.
        RIVUROV_INLINE uint32_t Take(int w, uint64_t mask) {
            buf = (buf << w) | (buf >> ((64 - w) & 63));
            const uint64_t code = buf & mask;
            buf ^= code;
            n -= w;
            return static_cast<uint32_t>(code);
        }

        // The same with the width a constant: a plain shift does it.
        template <int w>
        RIVUROV_INLINE uint32_t TakeFixed() {
            const uint64_t code = buf >> (64 - w);
            buf <<= w;
            n -= w;
            return static_cast<uint32_t>(code);
        }

        // Codes read by their place in the input: the 57 or more bits from
        // bit `pos` of `base` on, as a word, and the w-bit code after the
        // first `before` bits of such a word. (Eight bytes are read.)
        static RIVUROV_INLINE uint64_t WordAt(const uint8_t *base, uint32_t pos) {
            return LoadBigEndian64(base + (pos >> 3)) << (pos & 7);
        }
        template <int w, int before>
        static RIVUROV_INLINE std::size_t CodeOf(uint64_t word) {
            return static_cast<std::size_t>(word >> (64 - before - w) & ((uint64_t{1} << w) - 1));
        }

        RIVUROV_INLINE void Finish(const uint8_t *&in, const uint8_t *start, uint32_t &inByte,
                                   int32_t &bitCount) const {
            LzwFinishAccumulator(n, in, start, inByte, bitCount);
        }
    };

    // True when the bits left unread in the last byte taken are all zero.
    static bool RestIsZero(const DecodeContext &d) {
        return (d.inByte & LzwLowMask(8 - d.bitCount)) == 0;
    }
};

}  // namespace rivurov

#endif
