// Checked call loops shared by the robustness tests and the fuzz targets.
//
// The decoder and the encoder are driven through the public calls with the
// record checked after every single call: the buffer pointers stay inside
// their buffers, the staging area never grows past its 8,192 bytes, the code
// space stays in range, every LZW_OUTPUT_FULL hands over at least one byte
// and every LZW_NEED_INPUT has used up its piece (so a run cannot loop).
// Input pieces and output buffers live in heap blocks of exactly their size,
// so an address sanitizer build catches any access past them; a run may use
// guard bytes around the output instead, which catch stray writes in a build
// without one.
//
// How a broken check is reported is up to the caller: every check takes a
// failure callback `fail(const char *what, const char *cond)` that must not
// return (a test throws, a fuzz target aborts). Also here: the record holder
// that moves the record between calls, and a plain reference undo of
// horizontal differencing.
//
// Header only, so that the fuzz build can use it without the test library.
#ifndef RIVUROV_TEST_STREAM_CHECKS_H
#define RIVUROV_TEST_STREAM_CHECKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "rivurov.h"

namespace rivurov_test {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kStageBytes = 8192;
constexpr std::size_t kLongestString = 3839;  // the longest string a 4,096-entry table holds

inline uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// A failed check: hand it to the caller's callback, which must not return.
#define RIVUROV_STREAM_CHECK(cond, what) \
    do {                                 \
        if (!(cond)) {                   \
            fail(what, #cond);           \
            std::abort();                \
        }                                \
    } while (0)

// The caller's record, moved to the other of two places before each call
// when asked, the old place scribbled over: nothing in the record may point
// at the record itself. Both places start filled with `fill`.
class RecordHolder {
public:
    explicit RecordHolder(bool move, uint8_t fill = 0) : move_(move) {
        std::memset(&a_, fill, sizeof a_);
        std::memset(&b_, fill, sizeof b_);
    }
    KelLzwRecord *Get() {
        if (move_) {
            KelLzwRecord *to = cur_ == &a_ ? &b_ : &a_;
            std::memcpy(to, cur_, sizeof *to);
            std::memset(cur_, 0x5A, sizeof *cur_);
            cur_ = to;
        }
        return cur_;
    }

private:
    bool move_;
    KelLzwRecord a_, b_;
    KelLzwRecord *cur_ = &a_;
};

// The bytes of a row for the reference differencing: whole bytes per row
// (at least one; rowPixels 0 makes every byte a row).
inline std::size_t ReferenceRowBytes(uint32_t p, uint32_t rowPixels) {
    const std::size_t rowBytes = p < 8 ? (std::size_t{rowPixels} * p + 7) / 8 : std::size_t{rowPixels} * (p / 8);
    return rowBytes == 0 ? 1 : rowBytes;
}

// Reference undo of horizontal differencing, written plainly from its
// definition for the bits-per-pixel products that mode 3 supports (1, 2 and
// 4 within a byte, whole bytes from 8 up): rows of whole bytes starting at
// the first byte, each value the running sum of the differences since the
// start of its row. rowPixels 0 starts a row at every byte; 3 bits per pixel
// passes through unchanged.
inline Bytes ReferenceUndo(const Bytes &in, uint32_t bitsPerPixel, uint32_t rowPixels) {
    Bytes out(in);
    const uint32_t p = bitsPerPixel;
    if (p == 3) return out;
    const std::size_t rowBytes = ReferenceRowBytes(p, rowPixels);
    for (std::size_t row = 0; row < out.size(); row += rowBytes) {
        const std::size_t end = std::min(out.size(), row + rowBytes);
        if (p >= 8) {
            const std::size_t k = p / 8;
            for (std::size_t j = row + k; j < end; ++j) out[j] = static_cast<uint8_t>(out[j] + out[j - k]);
            continue;
        }
        const unsigned mask = (1u << p) - 1;
        unsigned prev = 0;
        for (std::size_t j = row; j < end; ++j) {
            unsigned v = 0;
            for (int shift = 8 - static_cast<int>(p); shift >= 0; shift -= static_cast<int>(p)) {
                prev = (((in[j] >> shift) & mask) + prev) & mask;
                v |= prev << shift;
            }
            out[j] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

// Horizontal differencing, the inverse of ReferenceUndo: rows of whole
// bytes; at 8 bits and more each byte less the byte one pixel before it in
// the row; below 8 bits each sample less the sample before it in the row
// (the first of a row less 0), over every place of the row's bytes.
inline Bytes ReferenceDifference(const Bytes &in, uint32_t p, uint32_t rowPixels) {
    Bytes out(in);
    if (p == 3) return out;
    const std::size_t rowBytes = ReferenceRowBytes(p, rowPixels);
    for (std::size_t row = 0; row < out.size(); row += rowBytes) {
        const std::size_t end = std::min(out.size(), row + rowBytes);
        if (p >= 8) {
            const std::size_t k = p / 8;
            for (std::size_t j = end; j-- > row + k;) out[j] = static_cast<uint8_t>(in[j] - in[j - k]);
            continue;
        }
        const unsigned mask = (1u << p) - 1;
        unsigned prev = 0;
        for (std::size_t j = row; j < end; ++j) {
            unsigned v = 0;
            for (int shift = 8 - static_cast<int>(p); shift >= 0; shift -= static_cast<int>(p)) {
                const unsigned cur = (in[j] >> shift) & mask;
                v |= ((cur - prev) & mask) << shift;
                prev = cur;
            }
            out[j] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

struct Layout {
    uint32_t bitsPerSample;
    uint32_t samplesPerPixel;
    uint16_t maxRowPixels;  // what the 16-bit row counter allows
};

// Every product mode 3 undoes, some through more than one split.
constexpr Layout kLayouts[] = {
    {1, 1, 65528}, {2, 1, 65532}, {4, 1, 65534}, {8, 1, 65535}, {8, 3, 21845},
    {8, 4, 16383}, {1, 3, 65535}, {4, 2, 65535}, {2, 2, 65534}, {3, 1, 65535},
};
constexpr std::size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

// The output buffer of a checked run: a fresh heap block for every buffer,
// so that an access past the end of the previous one, smaller or larger, is
// an access to freed memory; with guard bytes around it when asked.
class OutputBuffer {
public:
    static constexpr std::size_t kGuard = 32;
    static constexpr uint8_t kFill = 0xA7;

    uint8_t *Give(std::size_t n, bool guarded) {
        guarded_ = guarded;
        size_ = n;
        block_ = Bytes(guarded ? n + 2 * kGuard : n, kFill);
        return block_.data() + (guarded ? kGuard : 0);
    }
    template <class Fail>
    void CheckGuards(Fail &&fail) const {
        if (!guarded_) return;
        for (std::size_t i = 0; i < kGuard; ++i) {
            RIVUROV_STREAM_CHECK(block_[i] == kFill, "write before the output buffer");
            RIVUROV_STREAM_CHECK(block_[kGuard + size_ + i] == kFill, "write past the output buffer");
        }
    }

private:
    Bytes block_;
    std::size_t size_ = 0;
    bool guarded_ = false;
};

// Points the record's input at the next piece of the same stream, as a
// caller does after LZW_NEED_INPUT.
inline void NextInput(KelLzwRecord *r, const Bytes &piece) {
    r->inStart = piece.data();
    r->inNext = piece.data();
    r->inEnd = piece.data() + piece.size();
    r->inLeft = static_cast<uint16_t>(piece.size());
}

// What must hold of a decoder record between any two calls.
template <class Fail>
void CheckDecodeRecord(const KelLzwRecord &r, Fail &&fail) {
    RIVUROV_STREAM_CHECK(Addr(r.outStart) <= Addr(r.outNext) && Addr(r.outNext) <= Addr(r.outEnd),
                         "output pointers out of order");
    RIVUROV_STREAM_CHECK(r.outLeft == Addr(r.outEnd) - Addr(r.outNext), "outLeft disagrees with outNext");
    RIVUROV_STREAM_CHECK(Addr(r.inStart) <= Addr(r.inNext) && Addr(r.inNext) <= Addr(r.inEnd),
                         "input pointers out of order");
    RIVUROV_STREAM_CHECK(r.inLeft == Addr(r.inEnd) - Addr(r.inNext), "inLeft disagrees with inNext");
    RIVUROV_STREAM_CHECK(Addr(r.stageStart) <= Addr(r.stageRead) && Addr(r.stageRead) <= Addr(r.stageWrite) &&
                             Addr(r.stageWrite) <= Addr(r.stageStart) + kStageBytes,
                         "staging pointers outside the staging area");
    // The code space of the record's depth: in TIFF order (and GIF order at
    // 8 bits) entries from 258 and widths from 9 bits.
    RIVUROV_STREAM_CHECK(r.nextCode >= r.clearCode + 2 && r.nextCode <= 4096, "nextCode out of range");
    RIVUROV_STREAM_CHECK(r.codeWidth >= r.initialWidth && r.codeWidth <= 12, "codeWidth out of range");
    RIVUROV_STREAM_CHECK(r.mode == LZW_MODE_GIF || (r.clearCode == 256 && r.initialWidth == 9),
                         "TIFF-order code space");
    RIVUROV_STREAM_CHECK(r.widthLimit == (int32_t{1} << r.codeWidth), "widthLimit disagrees with codeWidth");
    const int32_t s = r.state;
    RIVUROV_STREAM_CHECK(s == DEC_START || s == DEC_RUN || s == DEC_MID_CODE || s == DEC_MID_FIRST ||
                             s == DEC_DELIVER || s == DEC_DRAIN || s == DEC_MID_CLEAR || s == DEC_DONE || s == DEC_FLUSHED,
                         "unknown decoder state");
    // Packed GIF-order pixels: samplesPerPixel is the place of the last pixel
    // in a partly filled byte (0: none is), and a row's count stays below
    // the row.
    RIVUROV_STREAM_CHECK(r.mode != LZW_MODE_GIF || s != DEC_DRAIN, "GIF order never drains before a return for input");
    if (r.mode == LZW_MODE_GIF && (r.bitsPerSample == 1 || r.bitsPerSample == 2 || r.bitsPerSample == 4)) {
        RIVUROV_STREAM_CHECK(r.samplesPerPixel < 8 && r.samplesPerPixel % r.bitsPerSample == 0,
                             "bit position of the partly filled byte");
        RIVUROV_STREAM_CHECK(r.rowPixels == 0 || r.pixelCount < r.rowPixels, "pixelCount past the end of the row");
    }
}

// How a checked decode run is set up (the cuts come as callbacks).
struct DecodeRun {
    uint8_t mode = LZW_MODE_TIFF;
    Layout layout{8, 1, 65535};
    uint16_t rowPixels = 0;
    bool guarded = false;  // guard bytes around the output instead of an exact block
    bool moveRecord = false;
    // Later pieces lent through KelLzwDecodeInitInputData instead of by
    // setting the input fields (a table reset in mid-stream): piece i (the
    // first is 0) when bit i % 64 is set.
    uint64_t initInputPieces = 0;
    // KelLzwDecodeFlush before piece i (bit i % 64) is lent, as a caller
    // that takes what is staged early. A KelLzwDecode refused after such a
    // flush (it completed a packed byte, so the stream cannot go on) must
    // change nothing; the run then ends there (kErrCode, refused).
    uint64_t flushBeforePieces = 0;
};

// Whether piece i (> 0) of a run is lent through InitInputData.
inline bool LentByInit(uint64_t mask, std::size_t i) { return i > 0 && ((mask >> (i % 64)) & 1u) != 0; }

// kStopped: the output passed the run's budget and the decoder was simply
// released there, as a caller may.
enum class End { kEndOfData, kErrCode, kFlushed, kStopped };

struct Decoded {
    Bytes out;
    End end = End::kFlushed;
    long calls = 0;
    std::size_t maxStaged = 0;  // the most bytes seen staged between calls
    int32_t maxNextCode = 0;    // how far the table got
    bool refused = false;       // kErrCode: a call after a mid-stream flush was refused
};

constexpr std::size_t kNoBudget = std::numeric_limits<std::size_t>::max();

// Decodes a whole stream with every call checked. pieceSize(remaining)
// gives the size of the next input piece (1 .. remaining, below 65,536),
// outSize() that of the next output buffer (at least 1). A run whose output
// passes outBudget bytes is stopped there.
template <class PieceSize, class OutSize, class Fail>
Decoded CheckedDecode(const Bytes &stream, const DecodeRun &run, PieceSize &&pieceSize, OutSize &&outSize,
                      std::size_t outBudget, Fail &&fail) {
    Decoded d;
    RecordHolder holder(run.moveRecord);
    OutputBuffer outBuf;
    Bytes piece;  // the current input piece, in a block of exactly its size
    std::size_t pos = 0;
    std::size_t piecesGiven = 0;
    // Codes of at least 9 bits (3 in GIF order), each at most the longest
    // string (in packed rows of one pixel, a byte per pixel).
    const std::size_t outCap = kLongestString * (stream.size() * 8 / (run.mode == LZW_MODE_GIF ? 3 : 9) + 2);

    auto nextPiece = [&]() {
        const std::size_t n = pieceSize(stream.size() - pos);
        piece = Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                      stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        ++piecesGiven;
    };
    auto newOutput = [&](KelLzwRecord *r) {
        const std::size_t n = outSize();
        KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(n), outBuf.Give(n, run.guarded));
    };
    auto take = [&](const KelLzwRecord *r, bool whole) {
        const uint8_t *begin = r->outStart;
        const uint8_t *end = whole ? r->outEnd : r->outNext;
        d.out.insert(d.out.end(), begin, end);
        RIVUROV_STREAM_CHECK(d.out.size() <= outCap, "more output than the stream can hold");
    };
    std::size_t midFlushCalls = 0;  // flushes before a later piece, made as well
    auto checkAfterCall = [&](const KelLzwRecord *r) {
        CheckDecodeRecord(*r, fail);
        outBuf.CheckGuards(fail);
        d.maxStaged = std::max(d.maxStaged, static_cast<std::size_t>(r->stageWrite - r->stageStart));
        d.maxNextCode = std::max(d.maxNextCode, r->nextCode);
        RIVUROV_STREAM_CHECK(static_cast<std::size_t>(d.calls) <= piecesGiven + midFlushCalls + d.out.size() + 4,
                             "calls that make no progress");
    };

    KelLzwRecord *r = holder.Get();
    bool flushedHere = false;
    // KelLzwDecodeFlush until it has delivered everything.
    auto flushAll = [&](bool midStream) {
        for (;;) {
            ++d.calls;
            if (midStream) ++midFlushCalls;
            r = holder.Get();
            const int32_t f = KelLzwDecodeFlush(r);
            checkAfterCall(r);
            if (f == LZW_OUTPUT_FULL) {
                const std::size_t before = d.out.size();
                take(r, true);
                RIVUROV_STREAM_CHECK(d.out.size() > before, "flush LZW_OUTPUT_FULL without output");
                newOutput(r);
                continue;
            }
            RIVUROV_STREAM_CHECK(f == LZW_OK, "flush result");
            take(r, false);
            RIVUROV_STREAM_CHECK(r->stageRead == r->stageWrite, "flush left bytes staged");
            RIVUROV_STREAM_CHECK(r->mode != LZW_MODE_GIF || r->samplesPerPixel == 0,
                                 "flush left a partly filled byte");
            break;
        }
    };
    RIVUROV_STREAM_CHECK(KelLzwDecodeInit(r, run.mode) == LZW_OK, "init");
    KelLzwDecodeSetBitsPerSample(r, run.layout.bitsPerSample);
    KelLzwDecodeSetSamplesPerPixel(r, run.layout.samplesPerPixel);
    r->rowPixels = run.rowPixels;
    nextPiece();
    KelLzwDecodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    newOutput(r);

    for (;;) {
        if (d.out.size() > outBudget) {
            d.end = End::kStopped;
            break;
        }
        ++d.calls;
        r = holder.Get();
        KelLzwRecord held;
        const bool afterFlush = flushedHere;
        flushedHere = false;
        if (afterFlush) std::memcpy(&held, r, sizeof held);
        const int32_t res = KelLzwDecode(r);
        checkAfterCall(r);
        if (afterFlush && res == LZW_ERR_CODE && r->state != DEC_DONE) {
            RIVUROV_STREAM_CHECK(std::memcmp(&held, r, sizeof held) == 0, "refused call changed the record");
            d.end = End::kErrCode;
            d.refused = true;
            break;
        }
        if (res == LZW_OUTPUT_FULL) {
            const bool whole = r->outNext == r->outStart;
            const std::size_t before = d.out.size();
            take(r, whole);
            RIVUROV_STREAM_CHECK(d.out.size() > before, "LZW_OUTPUT_FULL without output");
            newOutput(r);
            continue;
        }
        if (res == LZW_NEED_INPUT) {
            RIVUROV_STREAM_CHECK(r->inLeft == 0, "LZW_NEED_INPUT with input left");
            RIVUROV_STREAM_CHECK(r->state != DEC_DONE, "LZW_NEED_INPUT when finished");
            take(r, false);
            newOutput(r);
            if (pos < stream.size()) {
                if (((run.flushBeforePieces >> (piecesGiven % 64)) & 1u) != 0) {
                    flushAll(true);
                    newOutput(r);
                    flushedHere = true;
                }
                nextPiece();
                if (LentByInit(run.initInputPieces, piecesGiven - 1)) {
                    RIVUROV_STREAM_CHECK(KelLzwDecodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data()) ==
                                             LZW_OK,
                                         "InitInputData in mid-stream");
                } else {
                    NextInput(r, piece);
                }
                continue;
            }
            d.end = End::kFlushed;
            flushAll(false);
            break;
        }
        RIVUROV_STREAM_CHECK(res == LZW_END_OF_DATA || res == LZW_ERR_CODE, "unexpected decode result");
        take(r, false);
        RIVUROV_STREAM_CHECK(r->state == DEC_DONE, "not finished after the last result");
        RIVUROV_STREAM_CHECK(r->mode != LZW_MODE_GIF || r->samplesPerPixel == 0,
                             "a partly filled byte left at the end");
        d.end = res == LZW_END_OF_DATA ? End::kEndOfData : End::kErrCode;
        // Once finished, every further call ends the same way and changes
        // nothing.
        newOutput(r);
        for (int again = 0; again < 2; ++again) {
            r = holder.Get();
            const uint8_t *outNext = r->outNext;
            const uint8_t *inNext = r->inNext;
            RIVUROV_STREAM_CHECK(KelLzwDecode(r) == LZW_END_OF_DATA, "call after the end");
            RIVUROV_STREAM_CHECK(r->outNext == outNext && r->inNext == inNext && r->state == DEC_DONE,
                                 "call after the end changed the record");
        }
        break;
    }
    RIVUROV_STREAM_CHECK(std::equal(piece.begin(), piece.end(),
                                    stream.begin() + static_cast<std::ptrdiff_t>(pos - piece.size())),
                         "input piece changed");
    r = holder.Get();
    KelLzwDecodeDone(r);
    return d;
}

// How a checked encode run is set up.
struct EncodeRun {
    uint8_t mode = LZW_MODE_TIFF;
    uint32_t bitsPerSample = 8;  // mode 1: 1, 2, 4 or 8
    uint16_t rowPixels = 0;      // mode 1 packed samples: samples per row (0: no rows)
    bool moveRecord = false;
    // KelLzwEncodeFlush after every n-th work call (KelLzwEncode, or
    // KelLzwEncodeDone before its last call; 0: never). Each flush's place,
    // in bits written so far as the record has it (whole bytes out, plus
    // the bits held: bitCount, or a whole byte while a code's write is
    // stopped in the middle), goes to *flushedAt when given.
    uint32_t flushEvery = 0;
    std::vector<std::size_t> *flushedAt = nullptr;
    // Later pieces lent through KelLzwEncodeInitInputData (a table reset
    // in mid-stream), as initInputPieces of DecodeRun. The bytes out before
    // each such piece go to *resetAtByte when given. A KelLzwEncode that
    // refuses the call after such a piece must change nothing in the
    // record; the run then restarts the context, ends it and sets *refused.
    uint64_t initInputPieces = 0;
    std::vector<std::size_t> *resetAtByte = nullptr;
    bool *refused = nullptr;
};

// Encodes data with every call checked, the cuts given as for
// CheckedDecode. Returns the stream.
template <class PieceSize, class OutSize, class Fail>
Bytes CheckedEncodeRun(const Bytes &data, const EncodeRun &run, PieceSize &&pieceSize, OutSize &&outSize,
                       Fail &&fail) {
    RecordHolder holder(run.moveRecord);
    OutputBuffer outBuf;
    Bytes piece;
    Bytes out;
    std::size_t pos = 0;
    auto nextPiece = [&]() {
        const std::size_t n = pieceSize(data.size() - pos);
        piece = Bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    };
    auto newOutput = [&](KelLzwRecord *r) {
        const std::size_t n = outSize();
        KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(n), outBuf.Give(n, false));
    };
    auto check = [&](const KelLzwRecord *r) {
        RIVUROV_STREAM_CHECK(Addr(r->outStart) <= Addr(r->outNext) && Addr(r->outNext) <= Addr(r->outEnd),
                             "encoder output pointers out of order");
        RIVUROV_STREAM_CHECK(Addr(r->inStart) <= Addr(r->inNext) && Addr(r->inNext) <= Addr(r->inEnd),
                             "encoder input pointers out of order");
    };
    // Packed samples can make several codes of an input byte.
    const std::size_t limit = (run.mode == LZW_MODE_GIF ? 16 : 4) * data.size() + 64;
    std::size_t calls = 0;

    KelLzwRecord *r = holder.Get();
    // One call of `fn`, counted and checked.
    auto call = [&](auto fn, const char *tooMany) {
        RIVUROV_STREAM_CHECK(++calls <= limit, tooMany);
        r = holder.Get();
        const int32_t res = fn(r);
        check(r);
        return res;
    };
    auto takeFull = [&]() {
        out.insert(out.end(), r->outStart, r->outEnd);
        newOutput(r);
    };
    std::size_t workCalls = 0;
    bool justFlushed = false;
    auto maybeFlush = [&]() {
        // Not twice in a row: a flush into a buffer of one byte fills it,
        // and the call after it can only hand the buffer back.
        if (run.flushEvery == 0 || justFlushed || ++workCalls % run.flushEvery != 0) {
            justFlushed = false;
            return;
        }
        justFlushed = true;
        r = holder.Get();
        const int32_t s = r->state;
        const bool midWrite = s == ENC_MID_CLEAR || s == ENC_MID_EOI || s == ENC_MID_CODE || s == ENC_MID_LAST;
        RIVUROV_STREAM_CHECK(r->bitCount >= 0 && r->bitCount <= 8, "encoder bitCount out of range");
        const std::size_t at = 8 * (out.size() + static_cast<std::size_t>(r->outNext - r->outStart)) +
                               static_cast<std::size_t>(midWrite ? 8 : r->bitCount);
        for (int tries = 0;; ++tries) {
            RIVUROV_STREAM_CHECK(tries < 2, "flush does not finish");
            r = holder.Get();
            const int32_t res = KelLzwEncodeFlush(r);
            check(r);
            if (res == LZW_OUTPUT_FULL) {
                RIVUROV_STREAM_CHECK(r->outNext == r->outStart, "full flush output not reset");
                takeFull();
                continue;
            }
            RIVUROV_STREAM_CHECK(res == LZW_OK, "flush result");
            RIVUROV_STREAM_CHECK(r->bitCount == 0 && r->bitBuffer == 0, "flush left bits");
            break;
        }
        if (run.flushedAt) run.flushedAt->push_back(at);
    };
    std::size_t piecesLent = 1;
    bool lentByInit = false;

    RIVUROV_STREAM_CHECK(KelLzwEncodeInit(r, run.mode) == LZW_OK, "encoder init");
    if (run.mode == LZW_MODE_GIF) {
        RIVUROV_STREAM_CHECK(KelLzwEncodeSetBitsPerSample(r, run.bitsPerSample) == LZW_OK, "encoder depth");
        r->rowPixels = run.rowPixels;
    }
    nextPiece();
    KelLzwEncodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    newOutput(r);
    for (;;) {
        KelLzwRecord before;
        if (lentByInit) std::memcpy(&before, holder.Get(), sizeof before);
        const int32_t res = call(KelLzwEncode, "encoder does not finish");
        if (res == LZW_ERR_CODE && lentByInit) {
            // A string in hand that the emptied table does not hold.
            RIVUROV_STREAM_CHECK(std::memcmp(&before, r, sizeof before) == 0, "refused call changed the record");
            if (run.refused) *run.refused = true;
            RIVUROV_STREAM_CHECK(KelLzwEncodeInitNoMalloc(r) == LZW_OK, "encoder restart");
            break;
        }
        lentByInit = false;
        if (res == LZW_OUTPUT_FULL) {
            RIVUROV_STREAM_CHECK(r->outNext == r->outStart, "full encoder output not reset");
            takeFull();
            maybeFlush();
            continue;
        }
        RIVUROV_STREAM_CHECK(res == LZW_NEED_INPUT, "encode result");
        RIVUROV_STREAM_CHECK(r->inNext == r->inEnd, "LZW_NEED_INPUT with input left");
        maybeFlush();
        if (pos == data.size()) break;
        nextPiece();
        r = holder.Get();
        if (LentByInit(run.initInputPieces, piecesLent++)) {
            if (run.resetAtByte) run.resetAtByte->push_back(out.size() + static_cast<std::size_t>(r->outNext - r->outStart));
            RIVUROV_STREAM_CHECK(KelLzwEncodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data()) == LZW_OK,
                                 "InitInputData in mid-stream");
            lentByInit = true;
        } else {
            NextInput(r, piece);
        }
    }
    for (;;) {
        const int32_t res = call(KelLzwEncodeDone, "encode done does not finish");
        if (res == LZW_OUTPUT_FULL) {
            takeFull();
            maybeFlush();
            continue;
        }
        RIVUROV_STREAM_CHECK(res == LZW_OK, "encode done result");
        out.insert(out.end(), r->outStart, r->outNext);
        break;
    }
    RIVUROV_STREAM_CHECK(r->prefix == nullptr, "encoder block not released");
    return out;
}

// The same in mode 2.
template <class PieceSize, class OutSize, class Fail>
Bytes CheckedEncode(const Bytes &data, PieceSize &&pieceSize, OutSize &&outSize, bool moveRecord, Fail &&fail) {
    EncodeRun run;
    run.moveRecord = moveRecord;
    return CheckedEncodeRun(data, run, pieceSize, outSize, fail);
}

#undef RIVUROV_STREAM_CHECK

}  // namespace rivurov_test

#endif
