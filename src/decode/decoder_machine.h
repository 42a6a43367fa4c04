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
// Every return goes through Leave(), which stores the registers back.
//
// Points of variation: the code reader (bit order) and the stage policy,
// which may transform each string once it is written (predictor undo).
#ifndef RIVUROV_DECODER_MACHINE_H
#define RIVUROV_DECODER_MACHINE_H

#include <cstring>

#include "decode_context.h"

namespace rivurov {

inline void LzwResetOutput(DecodeContext &d) {
    d.outNext = d.outStart;
    d.outLeft = static_cast<uint16_t>(d.outEnd - d.outStart);
}

// Copy staged bytes to the output; returns the number copied. When the
// staging buffer empties, the byte at stageWrite moves to stageStart (a
// partly assembled packed byte lives there).
inline std::size_t LzwDeliver(DecodeContext &d) {
    const std::size_t avail = static_cast<std::size_t>(d.stageWrite - d.stageRead);
    const std::size_t n = avail < d.outLeft ? avail : d.outLeft;
    if (n != 0) std::memcpy(d.outNext, d.stageRead, n);
    d.outNext += n;
    if (n == avail) {
        *d.stageStart = *d.stageWrite;
        d.stageRead = d.stageStart;
        d.stageWrite = d.stageStart;
    } else {
        d.stageRead += n;
    }
    d.outLeft -= static_cast<uint32_t>(n);
    return n;
}

// Strings staged as decoded.
struct PlainStage {
    static void AfterString(DecodeContext &, uint8_t *) {}
};

template <class Reader, class Stage, bool kDeliverBeforeInput>
class DecoderMachine {
public:
    explicit DecoderMachine(KelLzwRecord *w) : w_(w), d_(w) {}

    int32_t Run();

private:
    int32_t Leave(int32_t result) {
        d_.StoreTo(w_);
        return result;
    }

    void ResetTable() {
        d_.nextCode = d_.clearCode + 2;
        d_.codeWidth = d_.initialWidth;
        d_.widthLimit = int32_t{1} << d_.initialWidth;
    }

    // Write the string of a defined code at stageWrite, last byte first.
    void ExpandRaw(int32_t code) {
        uint8_t *const end = d_.stageWrite + d_.length[code];
        uint8_t *q = end;
        int32_t c = code;
        while (c > d_.clearCode) {
            *--q = d_.suffix[c];
            c = d_.prefix[c];
        }
        *--q = static_cast<uint8_t>(c);
        d_.firstChar = static_cast<uint8_t>(c);
        d_.stageWrite = end;
    }

    void Expand(int32_t code) {
        uint8_t *const begin = d_.stageWrite;
        ExpandRaw(code);
        Stage::AfterString(d_, begin);
    }

    // The code equal to nextCode: the previous string plus its first byte.
    void ExpandNextFree() {
        uint8_t *const begin = d_.stageWrite;
        const uint8_t first = d_.firstChar;
        ExpandRaw(d_.prevCode);
        *d_.stageWrite++ = first;
        Stage::AfterString(d_, begin);
    }

    // The caller has checked that the table has room (nextCode < 4096).
    void AddEntry(int32_t prefixCode, uint8_t byte) {
        const int32_t e = d_.nextCode++;
        d_.suffix[e] = byte;
        d_.prefix[e] = static_cast<uint16_t>(prefixCode);
        d_.length[e] = static_cast<uint16_t>(d_.length[prefixCode] + 1);
        const int32_t probe = e + d_.earlyChange;
        if (probe == d_.widthLimit && probe < kTableEntries - 1) {
            ++d_.codeWidth;
            d_.widthLimit <<= 1;
        }
    }

    // Writers that end on a code one bit narrower than the reader expects,
    // right after a width growth: at the end of an input piece, a whole code
    // equal to twice the end code, followed only by zero bits, is the end.
    // A piece of exactly 8,192 or 32,000 bytes is read without the tests.
    void EndOfStreamTests(bool haveCode, int32_t &cur) const {
        if (d_.inNext != d_.inEnd) return;
        const int32_t half = d_.widthLimit >> 1;
        if (d_.nextCode != half - 1 && d_.nextCode != half) return;
        const std::ptrdiff_t size = d_.inEnd - d_.inStart;
        if (size == 8192 || size == 32000) return;
        if (haveCode) {
            if (cur == 2 * d_.eoiCode && Reader::RestIsZero(d_)) cur = d_.eoiCode;
        } else if (d_.pendingCode == d_.eoiCode && !(d_.codeWidth == 10 && d_.inByte == 1)) {
            cur = d_.eoiCode;
        }
    }

    KelLzwRecord *const w_;
    DecodeContext d_;
};

template <class Reader, class Stage, bool kDeliverBeforeInput>
int32_t DecoderMachine<Reader, Stage, kDeliverBeforeInput>::Run() {
    int32_t cur = LZW_NO_CODE;
    int32_t code = 0;
    std::size_t delivered = 0;

    switch (d_.state) {
    case DEC_START:
    case DEC_MID_CLEAR:
        goto stepA;
    case DEC_RUN:
        goto stepB;
    case DEC_MID_CODE:
        cur = d_.savedCode;
        goto stepB;
    case DEC_MID_FIRST:
        goto stepC;
    case DEC_DELIVER:
        cur = d_.savedCode;
        goto stepE;
    case DEC_DRAIN:
        cur = d_.savedCode;
        goto stepD;
    default:
        return LZW_END_OF_DATA;  // finished, or no state of ours: nothing changes
    }

stepA:
    if (!Reader::Read(d_, code, d_.state == DEC_START)) {
        d_.state = DEC_MID_CLEAR;
        return Leave(LZW_NEED_INPUT);
    }
    if (code != d_.clearCode) {
        d_.state = DEC_DONE;
        return Leave(LZW_ERR_CODE);
    }
    ResetTable();
    d_.state = DEC_RUN;

stepC:
    if (!Reader::Read(d_, code, d_.state == DEC_RUN)) {
        d_.savedCode = cur;
        d_.state = DEC_MID_FIRST;
        return Leave(LZW_NEED_INPUT);
    }
    cur = code;
    if (code == d_.clearCode) {
        ResetTable();
        goto stepC;
    }
    if (code == d_.eoiCode) goto stepE;
    if (code > d_.eoiCode) {
        cur = kInvalidCode;
        goto stepE;
    }
    Expand(code);
    d_.prevCode = code;
    goto stepE;  // the delivery check keeps the staging bound after a root too

stepB : {
    const bool haveCode = Reader::Read(d_, code, d_.state == DEC_RUN);
    if (haveCode) cur = code;
    EndOfStreamTests(haveCode, cur);
    if (!haveCode) goto stepD;
    if (cur == d_.eoiCode) goto stepE;
    if (cur == d_.clearCode) {
        ResetTable();
        goto stepC;
    }
    if (cur < d_.nextCode) {
        // A full table winds down like an invalid code: the offending code
        // adds nothing and its string is not staged.
        if (d_.nextCode == kTableEntries) {
            cur = kInvalidCode;
            goto stepE;
        }
        Expand(cur);
    } else if (cur == d_.nextCode) {
        ExpandNextFree();
    } else {
        cur = kInvalidCode;
        goto stepE;
    }
    AddEntry(d_.prevCode, d_.firstChar);
    d_.prevCode = cur;
}

stepE:
    if (d_.stageWrite > d_.stageLimit || (cur == d_.eoiCode && d_.stageWrite != d_.stageStart) ||
        cur == kInvalidCode) {
        delivered = LzwDeliver(d_);
        if (d_.outLeft == 0 || cur == kInvalidCode) goto stepG;
        d_.state = DEC_RUN;
    }
    // Step F.
    if (cur == d_.eoiCode) {
        d_.state = DEC_DONE;
        return Leave(LZW_END_OF_DATA);
    }
    goto stepB;

stepD:
    if constexpr (kDeliverBeforeInput) {
        LzwDeliver(d_);
        if (d_.outLeft == 0 && (d_.stageWrite != d_.stageRead || cur != d_.eoiCode)) {
            LzwResetOutput(d_);
            d_.savedCode = cur;
            d_.state = DEC_DRAIN;
            return Leave(LZW_OUTPUT_FULL);
        }
    }
    d_.savedCode = cur;
    d_.state = DEC_MID_CODE;
    return Leave(LZW_NEED_INPUT);

stepG : {
    const std::size_t rest = static_cast<std::size_t>(d_.stageWrite - d_.stageRead);
    if (cur == d_.eoiCode) {
        if (rest == 0) {
            d_.state = DEC_DONE;
            return Leave(LZW_END_OF_DATA);  // output exactly full, not reset
        }
        LzwResetOutput(d_);
        d_.savedCode = cur;
        d_.state = DEC_DELIVER;
        return Leave(LZW_OUTPUT_FULL);
    }
    if (cur == kInvalidCode) {
        if (rest == 0 && delivered == 0) {
            d_.state = DEC_DONE;
            return Leave(LZW_ERR_CODE);
        }
        d_.state = DEC_DELIVER;
        d_.savedCode = kInvalidCode;
        // Only a partly filled last buffer is left as it is: the caller
        // takes outStart to outNext.
        if (rest > 0 || d_.outLeft == 0) LzwResetOutput(d_);
        return Leave(LZW_OUTPUT_FULL);
    }
    LzwResetOutput(d_);
    d_.savedCode = cur;
    d_.state = rest > 0 ? DEC_DELIVER : DEC_RUN;
    return Leave(LZW_OUTPUT_FULL);
}
}

}  // namespace rivurov

#endif
