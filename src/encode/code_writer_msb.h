// TIFF-order code writer: each code goes out most significant bit first into
// bytes filled from their most significant bit. The writer can stop at a
// full output buffer in the middle of a code; a resuming call finishes the
// code from pendingCode / pendingBits.
#ifndef RIVUROV_CODE_WRITER_MSB_H
#define RIVUROV_CODE_WRITER_MSB_H

#include "code_output.h"

namespace rivurov {

struct LzwWriteCodeMsb : LzwCodeOutput {

    // fresh: begin `code` in codeWidth bits; otherwise finish pendingCode.
    static RIVUROV_INLINE int32_t Write(EncodeContext &e, int32_t codeArg, bool fresh) {
        uint32_t code;
        if (fresh) {
            code = static_cast<uint32_t>(codeArg);
            e.pendingBits = e.codeWidth;
        } else {
            if (Full(e)) return ReturnFull(e);
            Store(e, e.bitBuffer);  // the byte completed before the stop
            e.bitBuffer = 0;
            e.bitCount = 0;
            code = static_cast<uint32_t>(e.pendingCode);
        }
        while (e.pendingBits > 0) {
            const int k = e.bitCount;
            const int n = e.pendingBits;
            if (k + n > 8) {
                const int x = k + n - 8;
                e.pendingBits = x;
                e.bitBuffer |= (code >> x) & (0xFFu >> k);
                code &= (uint32_t{1} << x) - 1;
                if (Full(e)) {
                    e.pendingCode = static_cast<int32_t>(code);
                    return ReturnFull(e);
                }
                Store(e, e.bitBuffer);
                e.bitCount = 0;
                e.bitBuffer = 0;
            } else {
                e.bitBuffer |= code << (8 - k - n);
                e.bitCount = k + n;
                e.pendingBits = 0;
            }
        }
        if (e.bitCount == 8) {
            if (Full(e)) return ReturnFull(e);
            Store(e, e.bitBuffer);
            e.bitBuffer = 0;
            e.bitCount = 0;
        }
        return LZW_OK;
    }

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
