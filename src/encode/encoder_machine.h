// The one encoder state machine. Per symbol it does one table search; only
// when the search fails does it write the code of the string matched so far
// and add that string extended by the symbol. A clear code is written first
// and whenever the table is full. `state` says what the next call does
// first: 1 write the clear code, 2 take the next symbol, 3 finish a clear
// code, 5 finish a string code and then add its entry.
//
// Points of variation: the code writer (bit order) and the symbol source
// (whole bytes, or samples packed several to a byte).
#ifndef RIVUROV_ENCODER_MACHINE_H
#define RIVUROV_ENCODER_MACHINE_H

#include "encoder_table.h"

namespace rivurov {

// One symbol per input byte.
struct ByteSymbols {
    static bool Next(EncodeContext &e, uint32_t &b) {
        if (e.inLeft == 0) return false;
        b = *e.inNext++;
        --e.inLeft;
        return true;
    }
};

template <class Writer, class Symbols>
int32_t LzwEncodeRun(KelLzwRecord *w) {
    EncodeContext e(w);
    auto leave = [&](int32_t result) {
        e.StoreTo(w);
        return result;
    };
    uint32_t b = 0;

    switch (e.state) {
    case ENC_START:
        if (Writer::Write(e, e.clearCode, true) == LZW_OUTPUT_FULL) {
            e.state = ENC_MID_CLEAR;
            return leave(LZW_OUTPUT_FULL);
        }
        e.state = ENC_RUN;
        break;
    case ENC_RUN:
        break;
    case ENC_MID_CLEAR:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        e.state = ENC_RUN;
        break;
    case ENC_MID_CODE:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        b = e.inByte;
        e.state = ENC_RUN;
        goto insert;
    default:
        return LZW_ERR_CODE;  // only KelLzwEncodeDone acts on its own states
    }

    for (;;) {
        if (!Symbols::Next(e, b)) return leave(LZW_NEED_INPUT);
        {
            const int32_t found = LzwTableSearch(e, b);
            if (found != LZW_NO_CODE) {
                e.prevCode = found;
                continue;
            }
        }
        if (Writer::Write(e, e.prevCode, true) == LZW_OUTPUT_FULL) {
            e.inByte = static_cast<uint8_t>(b);
            e.state = ENC_MID_CODE;
            return leave(LZW_OUTPUT_FULL);
        }
    insert:
        if (e.nextCode < kTableEntries) {
            LzwTableInsert(e, b);
        } else {
            // Full table: no entry; the symbol starts the next string.
            e.prevCode = static_cast<int32_t>(b);
            const int32_t r = Writer::Write(e, e.clearCode, true);
            LzwTableReset(e);
            if (r == LZW_OUTPUT_FULL) {
                e.state = ENC_MID_CLEAR;
                return leave(LZW_OUTPUT_FULL);
            }
        }
    }
}

}  // namespace rivurov

#endif
