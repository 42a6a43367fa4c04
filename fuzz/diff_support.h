// Shared pieces of the differential fuzz targets (libtiff, giflib): one
// decode of a whole stream through the public calls in any mode and depth,
// with the input and output cut as the fuzzer says, every call checked
// against the buffers it was given, and the end the decoder reached.
#ifndef RIVUROV_FUZZ_DIFF_SUPPORT_H
#define RIVUROV_FUZZ_DIFF_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"

namespace rivurov_diff {

using rivurov_fuzz::Die;
using rivurov_fuzz::Sizer;
using rivurov_test::Bytes;

enum class Ending {
    kEndOfData,  // the end-of-information code (LZW_END_OF_DATA)
    kErrCode,    // LZW_ERR_CODE
    kRanOut,     // the input ended first; the flush delivered the rest
    kStopped,    // the output passed the budget and the run was abandoned
};

inline const char *EndingName(Ending e) {
    switch (e) {
    case Ending::kEndOfData: return "end of data";
    case Ending::kErrCode: return "invalid code";
    case Ending::kRanOut: return "ran out of input";
    case Ending::kStopped: return "stopped at the budget";
    }
    return "?";
}

struct Ours {
    Bytes out;
    Ending end = Ending::kRanOut;
    int32_t nextCode = 0;  // the table's next entry when decoding ended
};

struct OurRun {
    uint8_t mode = LZW_MODE_TIFF;
    uint32_t bitsPerSample = 8;
    uint32_t samplesPerPixel = 1;
    uint16_t rowPixels = 0;
};

#define DIFF_CHECK(cond, what)                     \
    do {                                           \
        if (!(cond)) rivurov_fuzz::Die(what, #cond); \
    } while (0)

// Decodes the stream, input pieces and output buffers each in a heap block
// of exactly its size (so that the address sanitizer sees any access past
// them), stopping once more than `budget` bytes are out.
inline Ours DecodeOurs(const Bytes &stream, const OurRun &run, Sizer in, Sizer out, std::size_t budget) {
    Ours o;
    KelLzwRecord rec;
    DIFF_CHECK(KelLzwDecodeInit(&rec, run.mode) == LZW_OK, "init");
    if (run.mode != LZW_MODE_TIFF) KelLzwDecodeSetBitsPerSample(&rec, run.bitsPerSample);
    if (run.mode == LZW_MODE_TIFF_PREDICTOR) KelLzwDecodeSetSamplesPerPixel(&rec, run.samplesPerPixel);
    rec.rowPixels = run.rowPixels;

    std::size_t pos = 0;
    Bytes piece;
    std::vector<uint8_t> buf;
    auto nextPiece = [&]() {
        const std::size_t n = in.Next(stream.size() - pos);
        piece = Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                      stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    };
    auto newOut = [&]() {
        buf = std::vector<uint8_t>(out.NextOut());
        KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    };
    auto take = [&](bool whole) {
        DIFF_CHECK(rec.outStart == buf.data() && rec.outEnd == buf.data() + buf.size(), "output buffer moved");
        DIFF_CHECK(rec.outNext >= rec.outStart && rec.outNext <= rec.outEnd, "outNext outside the buffer");
        o.out.insert(o.out.end(), rec.outStart, whole ? rec.outEnd : rec.outNext);
    };
    nextPiece();
    KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(piece.size()), piece.data());
    newOut();
    long calls = 0;
    for (;;) {
        if (o.out.size() > budget) {
            o.end = Ending::kStopped;
            break;
        }
        DIFF_CHECK(++calls < 64 + 2 * static_cast<long>(stream.size() + o.out.size()), "calls without progress");
        const int32_t res = KelLzwDecode(&rec);
        DIFF_CHECK(rec.inNext >= piece.data() && rec.inNext <= piece.data() + piece.size(), "inNext outside");
        if (res == LZW_OUTPUT_FULL) {
            take(rec.outNext == rec.outStart);
            newOut();
            continue;
        }
        if (res == LZW_NEED_INPUT) {
            DIFF_CHECK(rec.inLeft == 0, "LZW_NEED_INPUT with input left");
            take(false);
            newOut();
            if (pos < stream.size()) {
                nextPiece();
                rec.inStart = rec.inNext = piece.data();
                rec.inEnd = piece.data() + piece.size();
                rec.inLeft = static_cast<uint16_t>(piece.size());
                continue;
            }
            for (;;) {
                DIFF_CHECK(++calls < 64 + 2 * static_cast<long>(stream.size() + o.out.size()), "flush loops");
                const int32_t f = KelLzwDecodeFlush(&rec);
                if (f == LZW_OUTPUT_FULL) {
                    take(true);
                    newOut();
                    continue;
                }
                DIFF_CHECK(f == LZW_OK, "flush result");
                take(false);
                break;
            }
            o.end = Ending::kRanOut;
            break;
        }
        DIFF_CHECK(res == LZW_END_OF_DATA || res == LZW_ERR_CODE, "decode result");
        DIFF_CHECK(rec.state == DEC_DONE, "not finished at the end");
        take(false);
        o.end = res == LZW_END_OF_DATA ? Ending::kEndOfData : Ending::kErrCode;
        break;
    }
    o.nextCode = rec.nextCode;
    KelLzwDecodeDone(&rec);
    return o;
}

// RIVUROV_DIFF_VERBOSE=1: one line per run on how each side ended.
inline bool Verbose() {
    static const bool on = [] {
        const char *v = std::getenv("RIVUROV_DIFF_VERBOSE");
        return v != nullptr && *v == '1';
    }();
    return on;
}

// Reports a disagreement with the peer and aborts, so that the fuzzer
// keeps the input.
[[noreturn]] inline void Disagree(const char *what, const Ours &ours, std::size_t peerBytes, bool peerOk,
                                  std::size_t at) {
    std::fprintf(stderr,
                 "disagreement: %s\n  rivurov: %zu bytes, %s\n  peer: %s, %zu bytes\n  first difference at byte %zu\n",
                 what, ours.out.size(), EndingName(ours.end), peerOk ? "accepted" : "refused", peerBytes, at);
    std::abort();
}

// Index of the first byte at which a and b differ within their common
// length, or that length.
inline std::size_t FirstDifference(const uint8_t *a, const uint8_t *b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace rivurov_diff

#endif
