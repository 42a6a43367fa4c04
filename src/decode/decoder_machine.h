// The one decoder state machine, shared by every decode worker.
//
// A worker reads a code, writes its string into the staging buffer (walking
// the prefix chain from the last byte back), adds a table entry, and copies
// staged bytes into the caller's output in batches: once more than 4,096
// bytes are staged, at the end-of-information code, after an invalid code,
// and (TIFF order without predictor) before every return for more input.
//
// The steps, as labels below:
//   A  the stream's first code, which must be a clear code;
//   C  the first code after a clear code (clear again, end, or a root);
//   B  any following code, with the end-of-stream tests;
//   D  delivery before a return for input;
//   E  delivery check after every code; F continue or finish;
//   G  after a delivery that filled the output or followed an invalid code.
// `state` records where the next call resumes:
//   1 -> A fresh, 9 -> A continued, 2 -> B fresh, 3 -> B continued,
//   4 -> C continued, 5 -> E, 6 -> D, 10 and anything else -> finished.
// Every return goes through leave(), which stores the registers back.
//
// Points of variation: the code reader (bit order) and the stage policy,
// which may transform staged strings once they are written (predictor
// undo): a string at a time in the careful steps, a run at a time in the
// fast loop.
#ifndef RIVUROV_DECODER_MACHINE_H
#define RIVUROV_DECODER_MACHINE_H

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "decode_steps.h"
#include "fast_loop_bytes.h"
#include "fast_loop_packed.h"

namespace rivurov {

template <class Reader, class Stage, bool kDeliverBeforeInput>
RIVUROV_INLINE FastExit LzwDecodeFast(DecodeContext &d, typename Stage::State &st, DecodeHistory<Stage> &h,
                                      int32_t &cur) {
    if constexpr (Stage::kPacked) {
        return LzwDecodeFastPacked<Reader, Stage>(d, st, h, cur);
    } else {
        // Straight into the output only where every byte decoded in a call
        // is delivered in that call.
        // Runs of short strings take their codes in groups, in a copy of
        // the loop of their own (the groups' registers would cost the long
        // strings' steps some of theirs), until long strings call for the
        // other.
        if (h.inGroups) return LzwDecodeFastBytes<Reader, Stage, kDeliverBeforeInput, true>(d, st, h, cur);
        return LzwDecodeFastBytes<Reader, Stage, kDeliverBeforeInput, false>(d, st, h, cur);
    }
}

// The per-call history is the bulk of a decode call's stack, which must
// stay well below 64 KB (the README states it).
static_assert(sizeof(DecodeHistory<PlainStage>) <= 56 * 1024, "decode stack per call");

template <class Reader, class Stage, bool kDeliverBeforeInput>
int32_t LzwDecodeRun(KelLzwRecord *w) {
    DecodeContext d(w);
    DecodeHistory<Stage> history(d);
    // A clear code: entries from the first free one on are added afresh.
    auto resetTable = [&]() {
        LzwDecoderResetTable(d);
        history.Reset(d.clearCode + 2);
    };
    typename Stage::State st(w);
    auto leave = [&](int32_t result) {
        LzwKeepDirectStaged(d);
        d.StoreTo(w);
        st.StoreTo(w);
        return result;
    };
    auto expand = [&](int32_t code) {
        if constexpr (Stage::kPacked) {
            d.firstChar = Stage::Pack(st, d, d.stageWrite, code);
        } else {
            uint8_t *const begin = d.stageWrite;
            LzwExpandString(d, code);
            Stage::AfterString(st, begin, d.stageWrite);
        }
    };
    // The code equal to nextCode: the previous string plus its first byte.
    auto expandNextFree = [&]() {
        const uint8_t first = d.firstChar;
        if constexpr (Stage::kPacked) {
            d.firstChar = Stage::Pack(st, d, d.stageWrite, d.prevCode);
            Stage::Place(st, d.stageWrite, first);
        } else {
            uint8_t *const begin = d.stageWrite;
            LzwExpandString(d, d.prevCode);
            *d.stageWrite++ = first;
            Stage::AfterString(st, begin, d.stageWrite);
        }
    };

    int32_t cur = LZW_NO_CODE;
    int32_t code = 0;
    std::size_t delivered = 0;

    switch (d.state) {
    case DEC_START:
    case DEC_MID_CLEAR:
        goto stepA;
    case DEC_RUN:
        goto stepB;
    case DEC_MID_CODE:
        cur = d.savedCode;
        goto stepB;
    case DEC_MID_FIRST:
        goto stepC;
    case DEC_DELIVER:
        cur = d.savedCode;
        goto stepE;
    case DEC_DRAIN:
        cur = d.savedCode;
        goto stepD;
    default:
        return LZW_END_OF_DATA;  // finished, or no state of ours: nothing changes
    }

stepA:
    if (!Reader::Read(d, code, d.state == DEC_START)) {
        d.state = DEC_MID_CLEAR;
        return leave(LZW_NEED_INPUT);
    }
    if (code != d.clearCode) {
        // A stream without its leading clear code (GIF order): a root is
        // taken as if the clear code had come first.
        if (Reader::kRootMayLead && code < d.clearCode) {
            resetTable();
            d.state = DEC_RUN;
            cur = code;
            goto rootAfterClear;
        }
        d.state = DEC_DONE;
        return leave(LZW_ERR_CODE);
    }
    resetTable();
    d.state = DEC_RUN;

stepC:
    if (!Reader::Read(d, code, d.state == DEC_RUN)) {
        // The code in hand is the clear code just read (the leading one,
        // one in mid-stream, or the last of several in a row).
        d.savedCode = d.clearCode;
        d.state = DEC_MID_FIRST;
        return leave(LZW_NEED_INPUT);
    }
    cur = code;
    if (code == d.clearCode) {
        resetTable();
        goto stepC;
    }
    if (code == d.eoiCode) goto stepE;
    if (code > d.eoiCode) {
        cur = kInvalidCode;
        goto stepE;
    }
rootAfterClear:
    expand(code);
    d.prevCode = code;
    goto stepE;  // the delivery check keeps the staging bound after a root too

stepB:
    // A previous code beyond the table (left from an earlier table by
    // InitInputData in mid-stream) must never become a prefix: the careful
    // steps refuse it as an invalid code.
    if (d.state == DEC_RUN && d.prevCode < d.nextCode) {
        switch (LzwDecodeFast<Reader, Stage, kDeliverBeforeInput>(d, st, history, cur)) {
        case FastExit::kCodeInHand:
            goto stepBWithCode;
        case FastExit::kDeliver:
            goto stepE;
        case FastExit::kCareful:
            break;
        case FastExit::kAgain:
            goto stepB;
        }
    }
    {
        const bool haveCode = Reader::Read(d, code, d.state == DEC_RUN);
        if (haveCode) cur = code;
        if constexpr (Reader::kEndOfStreamTests) LzwEndOfStreamTests<Reader>(d, haveCode, cur);
        if (!haveCode) goto stepD;
    }
stepBWithCode : {
    if (cur == d.eoiCode) goto stepE;
    if (cur == d.clearCode) {
        resetTable();
        goto stepC;
    }
    if (d.prevCode >= d.nextCode) {
        // The previous code is not in this table (see above).
        cur = kInvalidCode;
        goto stepE;
    }
    if (cur < d.nextCode) {
        // A full table winds down like an invalid code: the offending code
        // adds nothing and its string is not staged.
        if (d.nextCode >= kTableEntries) {
            if constexpr (Reader::kDeferredClear) {
                // GIF order lets the encoder keep sending codes once the
                // table is full and clear it later: decoded, no entry.
                expand(cur);
                d.prevCode = cur;
                goto stepE;
            }
            cur = kInvalidCode;
            goto stepE;
        }
        expand(cur);
    } else if (cur == d.nextCode) {
        expandNextFree();
    } else {
        cur = kInvalidCode;
        goto stepE;
    }
    history.Forget(d.nextCode);
    LzwAddEntry(d, d.prevCode, d.firstChar);
    d.prevCode = cur;
}

stepE:
    if constexpr (Stage::kPacked) {
        // The last, partly filled byte goes out with the rest at the end
        // code and after an invalid code.
        if (cur == d.eoiCode || cur == kInvalidCode) Stage::Pad(st, d.stageWrite);
    }
    if (d.stageWrite > d.stageLimit || (cur == d.eoiCode && d.stageWrite != d.stageStart) ||
        cur == kInvalidCode) {
        delivered = LzwDeliver(d);
        if (d.outLeft == 0 || cur == kInvalidCode) goto stepG;
        d.state = DEC_RUN;
    }
    // Step F.
    if (cur == d.eoiCode) {
        d.state = DEC_DONE;
        return leave(LZW_END_OF_DATA);
    }
    goto stepB;

stepD:
    if constexpr (kDeliverBeforeInput) {
        LzwDeliver(d);
        if (d.outLeft == 0 && (d.stageWrite != d.stageRead || cur != d.eoiCode)) {
            LzwResetOutput(d);
            d.savedCode = cur;
            d.state = DEC_DRAIN;
            return leave(LZW_OUTPUT_FULL);
        }
    }
    d.savedCode = cur;
    d.state = DEC_MID_CODE;
    return leave(LZW_NEED_INPUT);

stepG : {
    const std::size_t rest = static_cast<std::size_t>(d.stageWrite - d.stageRead);
    if (cur == d.eoiCode) {
        if (rest == 0) {
            d.state = DEC_DONE;
            return leave(LZW_END_OF_DATA);  // output exactly full, not reset
        }
        LzwResetOutput(d);
        d.savedCode = cur;
        d.state = DEC_DELIVER;
        return leave(LZW_OUTPUT_FULL);
    }
    if (cur == kInvalidCode) {
        if (rest == 0 && delivered == 0) {
            d.state = DEC_DONE;
            return leave(LZW_ERR_CODE);
        }
        d.state = DEC_DELIVER;
        d.savedCode = kInvalidCode;
        // Only a partly filled last buffer is left as it is: the caller
        // takes outStart to outNext.
        if (rest > 0 || d.outLeft == 0) LzwResetOutput(d);
        return leave(LZW_OUTPUT_FULL);
    }
    LzwResetOutput(d);
    d.savedCode = cur;
    d.state = rest > 0 ? DEC_DELIVER : DEC_RUN;
    return leave(LZW_OUTPUT_FULL);
}
}

}  // namespace rivurov

#endif

