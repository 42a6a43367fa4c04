// The output side both code writers share: storing a byte and handing a
// full buffer back to the caller.
#ifndef RIVUROV_CODE_OUTPUT_H
#define RIVUROV_CODE_OUTPUT_H

#include "encode_context.h"

namespace rivurov {

struct LzwCodeOutput {
    static bool Full(const EncodeContext &e) { return e.outNext == e.outEnd; }

    static void Store(EncodeContext &e, uint32_t byte) {
        *e.outNext++ = static_cast<uint8_t>(byte);
        --e.outLeft;
    }

    // The whole buffer is output: outNext back to outStart.
    static int32_t ReturnFull(EncodeContext &e) {
        e.ResetOutput();
        return LZW_OUTPUT_FULL;
    }
};

// The code writer both bit orders share. A code of codeWidth bits goes into
// bitBuffer and out byte by byte; at a full output buffer the writer stops
// in the middle of the code, keeping its unwritten bits in pendingCode /
// pendingBits, and a resuming call finishes it. `Bits` says where the bits
// go, with k bits of bitBuffer filled and n bits of the code left:
//   First(code, k, n)  the code's bits that complete the byte, in place;
//   Rest(code, k, n)   the code's other k + n - 8 bits;
//   Place(code, k, n)  all n bits in place, when they do not complete it.
template <class Bits>
struct LzwBitwiseWriter : LzwCodeOutput {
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
                e.pendingBits = k + n - 8;
                e.bitBuffer |= Bits::First(code, k, n);
                code = Bits::Rest(code, k, n);
                if (Full(e)) {
                    e.pendingCode = static_cast<int32_t>(code);
                    return ReturnFull(e);
                }
                Store(e, e.bitBuffer);
                e.bitCount = 0;
                e.bitBuffer = 0;
            } else {
                e.bitBuffer |= Bits::Place(code, k, n);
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
};

}  // namespace rivurov

#endif
