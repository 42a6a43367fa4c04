// Shared pieces of the fuzz targets: a decode loop and an encode loop that
// check the record after every call and abort on anything unexpected, a
// plain reference undo of horizontal differencing, and the reading of a
// run's set-up from the first bytes of the fuzz input.
#ifndef RIVUROV_FUZZ_SUPPORT_H
#define RIVUROV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rivurov.h"

namespace rivurov_fuzz {

using Bytes = std::vector<uint8_t>;

[[noreturn]] inline void Die(const char *what, const char *cond) {
    std::fprintf(stderr, "rivurov fuzz check failed: %s (%s)\n", what, cond);
    std::abort();
}

#define FUZZ_CHECK(cond, what)               \
    do {                                     \
        if (!(cond)) Die(what, #cond);       \
    } while (0)

inline uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Small deterministic generator for piece and buffer sizes.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    std::size_t Upto(std::size_t n) { return 1 + Next() % n; }  // 1 .. n

private:
    uint32_t s_;
};

// How input is cut, from one byte: whole, fixed pieces of 1 .. 64, random
// pieces up to 8 .. 512, or fixed pieces of a size with special meaning
// (8,192 and 32,000 are read without the end-of-stream tests).
class Sizer {
public:
    enum Kind { kWhole, kFixed, kRandom };
    Sizer() = default;
    Sizer(Kind k, std::size_t n, uint32_t seed) : kind_(k), n_(n), rng_(seed) {}

    static Sizer ForInput(uint8_t b) {
        const std::size_t low = (b & 63u) + 1;
        switch (b >> 6) {
        case 0: return Sizer(kWhole, 65535, b);
        case 1: return Sizer(kFixed, low, b);
        case 2: return Sizer(kRandom, low * 8, b);
        default: {
            static const std::size_t special[] = {8192, 32000, 700, 65535};
            return Sizer(kFixed, special[low % 4], b);
        }
        }
    }
    // Output sizes: 65,535, fixed 1 .. 64, random 1 .. 64, random 1 .. 65,535.
    static Sizer ForOutput(uint8_t b) {
        const std::size_t low = (b & 63u) + 1;
        switch (b >> 6) {
        case 0: return Sizer(kFixed, 65535, b);
        case 1: return Sizer(kFixed, low, b);
        case 2: return Sizer(kRandom, low, b);
        default: return Sizer(kRandom, 65535, b);
        }
    }

    std::size_t Next(std::size_t remaining) {
        std::size_t n = remaining;
        if (kind_ == kFixed) n = n_;
        if (kind_ == kRandom) n = rng_.Upto(n_);
        if (n > remaining) n = remaining;
        if (n > 65535) n = 65535;
        return n;
    }
    std::size_t NextOut() { return kind_ == kRandom ? rng_.Upto(n_) : n_; }

private:
    Kind kind_ = kWhole;
    std::size_t n_ = 65535;
    Rng rng_{1};
};

struct Layout {
    uint32_t bitsPerSample;
    uint32_t samplesPerPixel;
    uint16_t maxRowPixels;
};

constexpr Layout kLayouts[] = {
    {1, 1, 65528}, {2, 1, 65532}, {4, 1, 65534}, {8, 1, 65535}, {8, 3, 21845},
    {8, 4, 16383}, {1, 3, 65535}, {4, 2, 65535}, {2, 2, 65534}, {3, 1, 65535},
};
constexpr std::size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

inline Bytes ReferenceUndo(const Bytes &in, uint32_t bitsPerPixel, uint32_t rowPixels) {
    Bytes out(in);
    if (bitsPerPixel == 3) return out;
    std::size_t rowBytes = bitsPerPixel < 8 ? (std::size_t{rowPixels} * bitsPerPixel + 7) / 8
                                            : std::size_t{rowPixels} * (bitsPerPixel / 8);
    if (rowBytes == 0) rowBytes = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t j = i % rowBytes;
        if (bitsPerPixel >= 8) {
            const std::size_t k = bitsPerPixel / 8;
            if (j >= k) out[i] = static_cast<uint8_t>(out[i] + out[i - k]);
            continue;
        }
        const unsigned p = bitsPerPixel;
        const unsigned mask = (1u << p) - 1;
        unsigned prev = j == 0 ? 0 : (out[i - 1] & mask);
        unsigned v = 0;
        for (int shift = 8 - static_cast<int>(p); shift >= 0; shift -= static_cast<int>(p)) {
            prev = (((in[i] >> shift) & mask) + prev) & mask;
            v |= prev << shift;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

// The caller's record, optionally moved to another address before every
// call.
class Holder {
public:
    explicit Holder(bool move) : move_(move) {
        std::memset(&a_, 0, sizeof a_);
        std::memset(&b_, 0, sizeof b_);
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

inline void CheckDecodeRecord(const KelLzwRecord &r) {
    FUZZ_CHECK(Addr(r.outStart) <= Addr(r.outNext) && Addr(r.outNext) <= Addr(r.outEnd), "output pointers");
    FUZZ_CHECK(r.outLeft == Addr(r.outEnd) - Addr(r.outNext), "outLeft");
    FUZZ_CHECK(Addr(r.inStart) <= Addr(r.inNext) && Addr(r.inNext) <= Addr(r.inEnd), "input pointers");
    FUZZ_CHECK(r.inLeft == Addr(r.inEnd) - Addr(r.inNext), "inLeft");
    FUZZ_CHECK(Addr(r.stageStart) <= Addr(r.stageRead) && Addr(r.stageRead) <= Addr(r.stageWrite) &&
                   Addr(r.stageWrite) <= Addr(r.stageStart) + 8192,
               "staging pointers");
    FUZZ_CHECK(r.nextCode >= 258 && r.nextCode <= 4096, "nextCode");
    FUZZ_CHECK(r.codeWidth >= 9 && r.codeWidth <= 12, "codeWidth");
    FUZZ_CHECK(r.widthLimit == (int32_t{1} << r.codeWidth), "widthLimit");
    const int32_t s = r.state;
    FUZZ_CHECK(s == DEC_START || s == DEC_RUN || s == DEC_MID_CODE || s == DEC_MID_FIRST || s == DEC_DELIVER ||
                   s == DEC_DRAIN || s == DEC_MID_CLEAR || s == DEC_DONE,
               "decoder state");
}

struct DecodeSetup {
    uint8_t mode = LZW_MODE_TIFF;
    Layout layout{8, 1, 65535};
    uint16_t rowPixels = 0;
    Sizer in;
    Sizer out{Sizer::kFixed, 65535, 1};
    bool moveRecord = false;
};

enum class End { kEndOfData, kErrCode, kFlushed, kStopped };

struct Decoded {
    Bytes out;
    End end = End::kFlushed;
};

// Decodes a whole stream, every input piece and output buffer in a heap
// block of exactly its size. A run whose output passes `outBudget` bytes is
// stopped there (kStopped): the decoder is simply released, as a caller may.
inline Decoded Decode(const Bytes &stream, DecodeSetup c, std::size_t outBudget) {
    Decoded d;
    Holder holder(c.moveRecord);
    Bytes piece;
    Bytes outBlock;
    std::size_t pos = 0;
    std::size_t pieces = 0;
    long calls = 0;
    const std::size_t outCap = 3839 * (stream.size() * 8 / 9 + 2);

    auto nextPiece = [&]() {
        const std::size_t n = c.in.Next(stream.size() - pos);
        piece.assign(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                     stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        piece.shrink_to_fit();
        pos += n;
        ++pieces;
    };
    auto newOutput = [&](KelLzwRecord *r) {
        const std::size_t n = c.out.NextOut();
        outBlock = Bytes(n, 0xA7);
        KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(n), outBlock.data());
    };
    auto take = [&](const KelLzwRecord *r, bool whole) {
        const uint8_t *begin = r->outStart;
        const uint8_t *end = whole ? r->outEnd : r->outNext;
        d.out.insert(d.out.end(), begin, end);
        FUZZ_CHECK(d.out.size() <= outCap, "more output than the stream can hold");
    };
    auto after = [&](const KelLzwRecord *r) {
        CheckDecodeRecord(*r);
        FUZZ_CHECK(static_cast<std::size_t>(calls) <= pieces + d.out.size() + 4, "calls without progress");
    };

    KelLzwRecord *r = holder.Get();
    FUZZ_CHECK(KelLzwDecodeInit(r, c.mode) == LZW_OK, "init");
    KelLzwDecodeSetBitsPerSample(r, c.layout.bitsPerSample);
    KelLzwDecodeSetSamplesPerPixel(r, c.layout.samplesPerPixel);
    r->rowPixels = c.rowPixels;
    nextPiece();
    KelLzwDecodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    newOutput(r);

    for (;;) {
        if (d.out.size() > outBudget) {
            d.end = End::kStopped;
            break;
        }
        ++calls;
        r = holder.Get();
        const int32_t res = KelLzwDecode(r);
        after(r);
        if (res == LZW_OUTPUT_FULL) {
            const std::size_t before = d.out.size();
            take(r, r->outNext == r->outStart);
            FUZZ_CHECK(d.out.size() > before, "LZW_OUTPUT_FULL without output");
            newOutput(r);
            continue;
        }
        if (res == LZW_NEED_INPUT) {
            FUZZ_CHECK(r->inLeft == 0, "LZW_NEED_INPUT with input left");
            take(r, false);
            newOutput(r);
            if (pos < stream.size()) {
                nextPiece();
                r->inStart = piece.data();
                r->inNext = piece.data();
                r->inEnd = piece.data() + piece.size();
                r->inLeft = static_cast<uint16_t>(piece.size());
                continue;
            }
            d.end = End::kFlushed;
            for (;;) {
                ++calls;
                r = holder.Get();
                const int32_t f = KelLzwDecodeFlush(r);
                after(r);
                if (f == LZW_OUTPUT_FULL) {
                    const std::size_t before = d.out.size();
                    take(r, true);
                    FUZZ_CHECK(d.out.size() > before, "flush LZW_OUTPUT_FULL without output");
                    newOutput(r);
                    continue;
                }
                FUZZ_CHECK(f == LZW_OK, "flush result");
                take(r, false);
                FUZZ_CHECK(r->stageRead == r->stageWrite, "flush left bytes staged");
                break;
            }
            break;
        }
        FUZZ_CHECK(res == LZW_END_OF_DATA || res == LZW_ERR_CODE, "decode result");
        FUZZ_CHECK(r->state == DEC_DONE, "finished state");
        take(r, false);
        d.end = res == LZW_END_OF_DATA ? End::kEndOfData : End::kErrCode;
        newOutput(r);
        r = holder.Get();
        FUZZ_CHECK(KelLzwDecode(r) == LZW_END_OF_DATA, "call after the end");
        FUZZ_CHECK(r->outNext == r->outStart && r->state == DEC_DONE, "call after the end changed the record");
        break;
    }
    r = holder.Get();
    KelLzwDecodeDone(r);
    return d;
}

// Encodes bytes in mode 2 with the given cuts, every piece and output
// buffer in a block of exactly its size.
inline Bytes Encode(const Bytes &data, Sizer in, Sizer out, bool moveRecord) {
    Holder holder(moveRecord);
    Bytes piece;
    Bytes outBlock;
    Bytes stream;
    std::size_t pos = 0;
    const long limit = 4 * static_cast<long>(data.size()) + 64;
    long calls = 0;
    auto nextPiece = [&]() {
        const std::size_t n = in.Next(data.size() - pos);
        piece.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        piece.shrink_to_fit();
        pos += n;
    };
    auto newOutput = [&](KelLzwRecord *r) {
        const std::size_t n = out.NextOut();
        outBlock = Bytes(n, 0xA7);
        KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(n), outBlock.data());
    };
    auto check = [&](const KelLzwRecord *r) {
        FUZZ_CHECK(Addr(r->outStart) <= Addr(r->outNext) && Addr(r->outNext) <= Addr(r->outEnd),
                   "encoder output pointers");
        FUZZ_CHECK(Addr(r->inStart) <= Addr(r->inNext) && Addr(r->inNext) <= Addr(r->inEnd),
                   "encoder input pointers");
        FUZZ_CHECK(++calls <= limit, "encoder does not finish");
    };

    KelLzwRecord *r = holder.Get();
    FUZZ_CHECK(KelLzwEncodeInit(r, LZW_MODE_TIFF) == LZW_OK, "encoder init");
    nextPiece();
    KelLzwEncodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    newOutput(r);
    for (;;) {
        r = holder.Get();
        const int32_t res = KelLzwEncode(r);
        check(r);
        if (res == LZW_OUTPUT_FULL) {
            FUZZ_CHECK(r->outNext == r->outStart, "full encoder output not reset");
            stream.insert(stream.end(), r->outStart, r->outEnd);
            newOutput(r);
            continue;
        }
        FUZZ_CHECK(res == LZW_NEED_INPUT, "encode result");
        FUZZ_CHECK(r->inNext == r->inEnd, "LZW_NEED_INPUT with input left");
        if (pos == data.size()) break;
        nextPiece();
        r->inStart = piece.data();
        r->inNext = piece.data();
        r->inEnd = piece.data() + piece.size();
        r->inLeft = static_cast<uint16_t>(piece.size());
    }
    for (;;) {
        r = holder.Get();
        const int32_t res = KelLzwEncodeDone(r);
        check(r);
        if (res == LZW_OUTPUT_FULL) {
            stream.insert(stream.end(), r->outStart, r->outEnd);
            newOutput(r);
            continue;
        }
        FUZZ_CHECK(res == LZW_OK, "encode done result");
        stream.insert(stream.end(), r->outStart, r->outNext);
        break;
    }
    FUZZ_CHECK(r->prefix == nullptr, "encoder block not released");
    return stream;
}

}  // namespace rivurov_fuzz

#endif
