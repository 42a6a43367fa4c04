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

}  // namespace rivurov

#endif
