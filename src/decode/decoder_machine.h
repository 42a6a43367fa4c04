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

#include "decode_context.h"

namespace rivurov {

RIVUROV_INLINE void LzwResetOutput(DecodeContext &d) {
    d.outNext = d.outStart;
    d.outLeft = static_cast<uint16_t>(d.outEnd - d.outStart);
}

// Copy staged bytes to the output; returns the number copied. When the
// staging buffer empties, the byte at stageWrite moves to stageStart (a
// partly assembled packed byte lives there).
RIVUROV_INLINE std::size_t LzwDeliver(DecodeContext &d) {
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
    static constexpr bool kPacked = false;
    static constexpr bool kStagedAsDecoded = true;
    struct State {
        explicit State(const KelLzwRecord *) {}
        void StoreTo(KelLzwRecord *) const {}
    };
    static RIVUROV_INLINE void AfterString(State &, uint8_t *, uint8_t *) {}
};

// Write the string of a defined code, `len` bytes ending at `end`, walking
// the prefix chain from its last byte back; returns its first byte. The
// walk is counted by the string's length and stays inside the tables
// whatever they hold, so no table contents can steer it elsewhere.
RIVUROV_INLINE uint8_t LzwWriteChain(const DecodeContext &d, uint8_t *end, int32_t code, std::size_t len) {
    uint8_t *q = end;
    uint8_t *const second = end - len + 1;
    uint32_t c = static_cast<uint32_t>(code);
    while (q != second) {
        *--q = d.suffix[c];
        c = d.prefix[c] & (kTableEntries - 1);
    }
    *--q = static_cast<uint8_t>(c);
    return static_cast<uint8_t>(c);
}

// Write the string of a defined code at stageWrite.
RIVUROV_INLINE void LzwExpandString(DecodeContext &d, int32_t code) {
    const std::size_t len = d.length[code];
    uint8_t *const end = d.stageWrite + len;
    d.firstChar = LzwWriteChain(d, end, code, len);
    d.stageWrite = end;
}

// Record entry e as (prefixCode, byte).
RIVUROV_INLINE void LzwSetEntry(const DecodeContext &d, int32_t e, int32_t prefixCode, uint8_t byte) {
    d.suffix[e] = byte;
    d.prefix[e] = static_cast<uint16_t>(prefixCode);
    d.length[e] = static_cast<uint16_t>(d.length[prefixCode] + 1);
}

// Add (prefixCode, byte) as entry nextCode; the caller has checked that the
// table has room.
RIVUROV_INLINE void LzwAddEntry(DecodeContext &d, int32_t prefixCode, uint8_t byte) {
    const int32_t e = d.nextCode++;
    LzwSetEntry(d, e, prefixCode, byte);
    LzwGrowWidth(e, d.earlyChange, d.codeWidth, d.widthLimit);
}

RIVUROV_INLINE void LzwDecoderResetTable(DecodeContext &d) {
    LzwResetCodeSpace(d.clearCode, d.initialWidth, d.nextCode, d.codeWidth, d.widthLimit);
}

// Writers that end on a code one bit narrower than the reader expects,
// right after a width growth: at the end of an input piece, a whole code
// equal to twice the end code, followed only by zero bits, is the end.
// A piece of exactly 8,192 or 32,000 bytes is read without the tests.
template <class Reader>
RIVUROV_INLINE void LzwEndOfStreamTests(const DecodeContext &d, bool haveCode, int32_t &cur) {
    if (d.inNext != d.inEnd) return;
    const int32_t half = d.widthLimit >> 1;
    if (d.nextCode != half - 1 && d.nextCode != half) return;
    const std::ptrdiff_t size = d.inEnd - d.inStart;
    if (size == 8192 || size == 32000) return;
    if (haveCode) {
        if (cur == 2 * d.eoiCode && Reader::RestIsZero(d)) cur = d.eoiCode;
    } else if (d.pendingCode == d.eoiCode && !(d.codeWidth == 10 && d.inByte == 1)) {
        cur = d.eoiCode;
    }
}

enum class FastExit { kCodeInHand, kDeliver, kCareful };

// Copy a staged string that lies wholly before dst. Short ones go as one
// 16-byte chunk: the bytes past len land beyond stageWrite, where nothing
// staged lives (the staging buffer has room for them after the longest
// string).
RIVUROV_INLINE void LzwCopyString(uint8_t *dst, const uint8_t *src, std::size_t len) {
    if (len <= 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, src, 16);
        std::memcpy(dst, chunk, 16);
    } else {
        std::memcpy(dst, src, len);
    }
}

// Where the strings of table entries were decoded, for copying them instead
// of walking their chains. Positions count the bytes this call delivers, in
// stream order: the first byte staged when the call began is position 0.
// A position below `delivered` is in the caller's output buffer (its bytes
// stay there until the call returns), one at or above it is still staged.
// Entries from `validFrom` up carry a position, or kNowhere when their
// string was written outside the fast loop. Only where staged and delivered
// bytes are the decoded bytes themselves (no predictor) do positions
// survive a run of the fast loop; otherwise each run starts afresh.
struct DecodeHistory {
    static constexpr uint32_t kNowhere = 0xFFFFFFFFu;
    uint32_t where[kTableEntries];
    int32_t validFrom;
    uint8_t *outCallStart;

    explicit DecodeHistory(const DecodeContext &d) : validFrom(d.nextCode), outCallStart(d.outNext) {}
    void Forget(int32_t entry) { where[entry] = kNowhere; }
};

// Fast loop of step B: plain data codes while the input surely holds whole
// codes with more bytes after them (so the end-of-stream tests cannot
// apply), the staging buffer is below its delivery threshold and the table
// has room. Hot state lives in plain locals; the code reader works on a
// 64-bit accumulator and is turned back into inByte / bitCount at the end.
// Anything else leaves: with the code in hand (clear, end, or a code beyond
// the table), to the delivery check, or to the careful steps.
template <class Reader, class Stage>
RIVUROV_INLINE FastExit LzwDecodeFast(DecodeContext &d, typename Stage::State &st, DecodeHistory &h,
                                      int32_t &cur) {
    const uint8_t *const inStart = d.inNext;
    const uint8_t *in = inStart;
    const std::size_t avail = std::min<std::size_t>(d.inLeft, static_cast<std::size_t>(d.inEnd - inStart));
    const uint8_t *const stop = inStart + avail;
    typename Reader::Accumulator bits(d.inByte, d.bitCount);
    uint8_t *sw = d.stageWrite;
    uint8_t *const limit = d.stageLimit;
    const uint16_t *const prefix = d.prefix;
    const uint8_t *const suffix = d.suffix;
    const uint16_t *const length = d.length;
    const int32_t clear = d.clearCode;
    uint32_t *const where = h.where;
    int32_t nextCode = d.nextCode;
    int32_t width = d.codeWidth;
    int32_t widthLimit = d.widthLimit;
    int32_t prev = d.prevCode;
    uint32_t first = d.firstChar;
    uint8_t *const runStart = sw;        // strings of this run, staged as decoded
    // Positions: staged bytes follow the ones delivered in this call, so a
    // staged byte at address a has position a - virtualBase.
    if constexpr (!Stage::kStagedAsDecoded) h.validFrom = nextCode;  // runs start afresh
    const uintptr_t virtualBase = reinterpret_cast<uintptr_t>(d.stageRead) -
                                  static_cast<uintptr_t>(d.outNext - h.outCallStart);
    // Position of the previous string when it was written in this run; that
    // string then ends right where the next one begins.
    uint32_t lastPos = DecodeHistory::kNowhere;
    FastExit exit = FastExit::kCareful;

    while (static_cast<std::size_t>(stop - in) > Reader::Accumulator::kLookahead && sw <= limit && nextCode < kTableEntries) {
        bits.Refill(in);
        const int32_t c = bits.Take(width);
        if (c > nextCode || static_cast<uint32_t>(c - clear) < 2) {
            cur = c;
            exit = FastExit::kCodeInHand;
            break;
        }
        uint8_t *const begin = sw;
        const int32_t k = c == nextCode ? prev : c;
        if constexpr (Stage::kPacked) {
            // Pixels packed several to a byte: the stage places them.
            const uint32_t kept = first;
            first = Stage::Pack(st, d, sw, k);
            if (c == nextCode) Stage::Place(st, sw, kept);
            const int32_t e = nextCode++;
            LzwSetEntry(d, e, prev, static_cast<uint8_t>(first));
            LzwGrowWidth(e, d.earlyChange, width, widthLimit);
            prev = c;
            cur = c;
            continue;
        }
        const std::size_t len = length[k];
        if (len <= 2) {
            // Most codes of photographic data: a root or one step of the
            // chain, without branches. A root's prefix is the no-code mark,
            // whose low byte names some root: read, then unused.
            const uint32_t last = suffix[k];
            const uint32_t up = suffix[prefix[k] & 0xFF];
            const uint32_t pick = 0u - static_cast<uint32_t>(len == 1);  // all ones for a root
            const uint8_t head = static_cast<uint8_t>(up ^ ((up ^ last) & pick));
            sw[0] = head;
            sw[len - 1] = static_cast<uint8_t>(last);
            sw += len;
            if (c == nextCode) *sw++ = static_cast<uint8_t>(first);
            first = head;
        } else {
            // Copy a string decoded earlier in this call instead of walking
            // the chain: the previous string (for the code equal to
            // nextCode), or an entry's string, which is its prefix's string
            // followed by the first byte of the string after it and so
            // starts where its prefix's string was written.
            const uint8_t *src = nullptr;
            bool chunkOk = true;  // src + 16 stays inside the staging buffer
            if (c == nextCode) {
                if (lastPos != DecodeHistory::kNowhere) src = begin - len;
            } else if (c >= h.validFrom && where[c] != DecodeHistory::kNowhere) {
                const std::size_t pos = where[c];
                const std::size_t delivered = static_cast<std::size_t>(d.outNext - h.outCallStart);
                if (pos >= delivered) {
                    src = d.stageRead + (pos - delivered);
                } else if (pos + len <= delivered) {
                    src = h.outCallStart + pos;
                    chunkOk = src + 16 <= d.outNext;
                }
            }
            if (src != nullptr) {
                if (chunkOk) {
                    LzwCopyString(sw, src, len);
                } else {
                    std::memcpy(sw, src, len);
                }
                sw += len;
                if (c == nextCode) *sw++ = src[0];
                first = src[0];
            } else {
                const uint8_t head = LzwWriteChain(d, sw + len, k, len);
                sw += len;
                if (c == nextCode) *sw++ = static_cast<uint8_t>(first);
                first = head;
            }
        }
        // Add (prev, first).
        const int32_t e = nextCode++;
        where[e] = lastPos;
        lastPos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(begin) - virtualBase);
        LzwSetEntry(d, e, prev, static_cast<uint8_t>(first));
        LzwGrowWidth(e, d.earlyChange, width, widthLimit);
        prev = c;
        cur = c;
    }

    // The stage policy sees the run's strings at once, in stream order.
    Stage::AfterString(st, runStart, sw);
    bits.Finish(in, inStart, d.inByte, d.bitCount);
    d.inNext = in;
    d.inLeft -= static_cast<uint32_t>(in - inStart);
    d.stageWrite = sw;
    d.nextCode = nextCode;
    d.codeWidth = width;
    d.widthLimit = widthLimit;
    d.prevCode = prev;
    d.firstChar = static_cast<uint8_t>(first);
    if (exit == FastExit::kCareful && sw > limit) exit = FastExit::kDeliver;
    return exit;
}

template <class Reader, class Stage, bool kDeliverBeforeInput>
int32_t LzwDecodeRun(KelLzwRecord *w) {
    DecodeContext d(w);
    DecodeHistory history(d);
    // A clear code: entries from the first free one on are added afresh.
    auto resetTable = [&]() {
        LzwDecoderResetTable(d);
        history.validFrom = d.clearCode + 2;
    };
    typename Stage::State st(w);
    auto leave = [&](int32_t result) {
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
        d.savedCode = cur;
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
        switch (LzwDecodeFast<Reader, Stage>(d, st, history, cur)) {
        case FastExit::kCodeInHand:
            goto stepBWithCode;
        case FastExit::kDeliver:
            goto stepE;
        case FastExit::kCareful:
            break;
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
