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

#include "byte_order.h"
#include "code_reader_bytes.h"

namespace rivurov {

struct LsbBits {
    static uint32_t Take(uint32_t byte, int c, int k) { return (byte >> c) & LzwLowMask(k); }
    static uint32_t Append(uint32_t acc, int have, uint32_t v, int) { return acc | (v << have); }
    static uint32_t Join(uint32_t byte, int c, const uint8_t *next, uint32_t need, int w) {
        const int avail = 8 - c;
        uint32_t acc = (byte & 0xFFu) >> c;
        acc |= uint32_t{next[0]} << avail;
        if (need == 2) acc |= uint32_t{next[1]} << (avail + 8);
        return acc & LzwLowMask(w);
    }
};

struct LzwReadCodeLsb : LzwBytewiseReader<LsbBits> {
    static constexpr bool kEndOfStreamTests = false;
    static constexpr bool kDeferredClear = true;
    static constexpr bool kRootMayLead = true;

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

        // The next w-bit code, with mask = 2^w - 1.
        RIVUROV_INLINE uint32_t Take(int w, uint64_t mask) {
            const uint64_t code = buf & mask;
            buf >>= w;
            n -= w;
            return static_cast<uint32_t>(code);
        }

        // The same with the width a constant.
        template <int w>
        RIVUROV_INLINE uint32_t TakeFixed() {
            return Take(w, (uint64_t{1} << w) - 1);
        }

        // As the TIFF-order reader's.
        static RIVUROV_INLINE uint64_t WordAt(const uint8_t *base, uint32_t pos) {
            return LoadLittleEndian64(base + (pos >> 3)) >> (pos & 7);
        }
        template <int w, int before>
        static RIVUROV_INLINE std::size_t CodeOf(uint64_t word) {
            return static_cast<std::size_t>(word >> before & ((uint64_t{1} << w) - 1));
        }

        RIVUROV_INLINE void Finish(const uint8_t *&in, const uint8_t *start, uint32_t &inByte,
                                   int32_t &bitCount) const {
            LzwFinishAccumulator(n, in, start, inByte, bitCount);
        }
    };
};

}  // namespace rivurov

#endif
