// TIFF-order code writer: each code goes out most significant bit first into
// bytes filled from their most significant bit. The writer can stop at a
// full output buffer in the middle of a code; a resuming call finishes the
// code from pendingCode / pendingBits.
#ifndef RIVUROV_CODE_WRITER_MSB_H
#define RIVUROV_CODE_WRITER_MSB_H

#include "code_output.h"

namespace rivurov {

// Bytes filled from their most significant bit; codes go out most
// significant bit first.
struct MsbCodeBits {
    static uint32_t First(uint32_t code, int k, int n) { return (code >> (k + n - 8)) & (0xFFu >> k); }
    static uint32_t Rest(uint32_t code, int k, int n) { return code & ((uint32_t{1} << (k + n - 8)) - 1); }
    static uint32_t Place(uint32_t code, int k, int n) { return code << (8 - k - n); }
};

struct LzwWriteCodeMsb : LzwBitwiseWriter<MsbCodeBits> {
    // Fast-loop form of the writer, for when the output is known to have
    // room: pending bits live in the low `bits` bits of an accumulator
    // (bits above them are stale), and whole bytes go out four at a time,
    // most significant first.
    static RIVUROV_INLINE uint64_t AccumulatorFromBuffer(uint32_t bitBuffer, int bits) {
        return bitBuffer >> (8 - bits);
    }
    static RIVUROV_INLINE uint32_t BufferFromAccumulator(uint64_t acc, int bits) {
        return static_cast<uint32_t>(acc << (8 - bits)) & 0xFF;
    }
    static RIVUROV_INLINE void Put(uint64_t &acc, int &bits, uint8_t *&out, uint32_t code, int width) {
        acc = (acc << width) | code;
        bits += width;
        if (bits >= 32) {
            bits -= 32;
            const uint32_t word = static_cast<uint32_t>(acc >> bits);
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            out += 4;
        }
    }
    // The whole bytes still held; fewer than eight bits stay.
    static RIVUROV_INLINE void Drain(uint64_t acc, int &bits, uint8_t *&out) {
        while (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(acc >> bits);
        }
    }

    // The last, partly filled byte: its unfilled low bits are already 0.
    static uint32_t LastByte(const EncodeContext &e) { return e.bitBuffer; }
};

}  // namespace rivurov

#endif
