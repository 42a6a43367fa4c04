// GIF-order code writer: each code goes out least significant bit first into
// bytes filled from bit 0 up. Like the TIFF-order writer it can stop at a
// full output buffer in the middle of a code; a resuming call finishes the
// code from pendingCode / pendingBits.
#ifndef RIVUROV_CODE_WRITER_LSB_H
#define RIVUROV_CODE_WRITER_LSB_H

#include "code_output.h"

namespace rivurov {

// Bytes filled from bit 0 up; codes go out least significant bit first.
struct LsbCodeBits {
    static uint32_t First(uint32_t code, int k, int) { return ((code & (0xFFu >> k)) << k) & 0xFFu; }
    static uint32_t Rest(uint32_t code, int k, int) { return code >> (8 - k); }
    static uint32_t Place(uint32_t code, int k, int) { return code << k; }
};

struct LzwWriteCodeLsb : LzwBitwiseWriter<LsbCodeBits> {
    // Fast-loop form of the writer, for when the output is known to have
    // room: pending bits live in the low `bits` bits of an accumulator, in
    // the same places as in bitBuffer, and whole bytes go out four at a
    // time, least significant first.
    static RIVUROV_INLINE uint64_t AccumulatorFromBuffer(uint32_t bitBuffer, int) { return bitBuffer; }
    static RIVUROV_INLINE uint32_t BufferFromAccumulator(uint64_t acc, int) { return static_cast<uint32_t>(acc) & 0xFF; }
    static RIVUROV_INLINE void Put(uint64_t &acc, int &bits, uint8_t *&out, uint32_t code, int width) {
        acc |= uint64_t{code} << bits;
        bits += width;
        if (bits >= 32) {
            out[0] = static_cast<uint8_t>(acc);
            out[1] = static_cast<uint8_t>(acc >> 8);
            out[2] = static_cast<uint8_t>(acc >> 16);
            out[3] = static_cast<uint8_t>(acc >> 24);
            out += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    // The whole bytes still held; fewer than eight bits stay.
    static RIVUROV_INLINE void Drain(uint64_t &acc, int &bits, uint8_t *&out) {
        while (bits >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }

    // The last, partly filled byte: its unfilled high bits are already 0.
    static uint32_t LastByte(const EncodeContext &e) { return e.bitBuffer; }
};

}  // namespace rivurov

#endif
