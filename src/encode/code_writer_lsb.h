// GIF-order code writer: each code goes out least significant bit first into
// bytes filled from bit 0 up. Like the TIFF-order writer it can stop at a
// full output buffer in the middle of a code; a resuming call finishes the
// code from pendingCode / pendingBits.
#ifndef RIVUROV_CODE_WRITER_LSB_H
#define RIVUROV_CODE_WRITER_LSB_H

#include "code_output.h"

namespace rivurov {

struct LzwWriteCodeLsb : LzwCodeOutput {
    // fresh: begin `code` in codeWidth bits; otherwise finish pendingCode.
    // The k filled bits of bitBuffer are its low k bits.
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
                // The low 8 - k bits of the code complete the byte; the
                // high bits move down and wait.
                e.pendingBits = k + n - 8;
                e.bitBuffer |= ((code & (0xFFu >> k)) << k) & 0xFFu;
                code >>= 8 - k;
                if (Full(e)) {
                    e.pendingCode = static_cast<int32_t>(code);
                    return ReturnFull(e);
                }
                Store(e, e.bitBuffer);
                e.bitCount = 0;
                e.bitBuffer = 0;
            } else {
                e.bitBuffer |= code << k;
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
