// Shared pieces of the fuzz targets: the reading of a run's set-up from the
// first bytes of the fuzz input, and the checked decode and encode loops of
// the tests (stream_checks.h) driven by it, aborting on anything unexpected.
#ifndef RIVUROV_FUZZ_SUPPORT_H
#define RIVUROV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzw_model.h"
#include "rivurov.h"
#include "stream_checks.h"

namespace rivurov_fuzz {

using rivurov_test::Bytes;

[[noreturn]] inline void Die(const char *what, const char *cond) {
    std::fprintf(stderr, "rivurov fuzz check failed: %s (%s)\n", what, cond);
    std::abort();
}

#define FUZZ_CHECK(cond, what)               \
    do {                                     \
        if (!(cond)) Die(what, #cond);       \
    } while (0)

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

using rivurov_test::Decoded;
using rivurov_test::LentByInit;
using rivurov_test::End;
using rivurov_test::kLayoutCount;
using rivurov_test::kLayouts;
using rivurov_test::Layout;
using rivurov_test::ReferenceDifference;
using rivurov_test::ReferenceUndo;

struct DecodeSetup : rivurov_test::DecodeRun {
    Sizer in;
    Sizer out{Sizer::kFixed, 65535, 1};
};

// Decodes a whole stream, every input piece and output buffer in a heap
// block of exactly its size. A run whose output passes `outBudget` bytes is
// stopped there (kStopped): the decoder is simply released, as a caller may.
inline Decoded Decode(const Bytes &stream, DecodeSetup c, std::size_t outBudget) {
    return rivurov_test::CheckedDecode(
        stream, c, [&](std::size_t remaining) { return c.in.Next(remaining); }, [&] { return c.out.NextOut(); },
        outBudget, Die);
}

// Encodes bytes in mode 2 with the given cuts, every piece and output
// buffer in a block of exactly its size.
inline Bytes Encode(const Bytes &data, Sizer in, Sizer out, bool moveRecord) {
    return rivurov_test::CheckedEncode(
        data, [&](std::size_t remaining) { return in.Next(remaining); }, [&] { return out.NextOut(); },
        moveRecord, Die);
}

// The same for any mode and depth (EncodeRun: mode, bitsPerSample,
// rowPixels, moving the record).
inline Bytes Encode(const Bytes &data, const rivurov_test::EncodeRun &run, Sizer in, Sizer out) {
    return rivurov_test::CheckedEncodeRun(
        data, run, [&](std::size_t remaining) { return in.Next(remaining); }, [&] { return out.NextOut(); },
        Die);
}

// The input pieces a Sizer cuts a stream of `size` bytes into, as the
// checked loops ask for them (one piece, possibly empty, at least).
inline std::vector<std::size_t> PieceSizes(Sizer in, std::size_t size) {
    std::vector<std::size_t> pieces;
    std::size_t pos = 0;
    do {
        const std::size_t n = in.Next(size - pos);
        pieces.push_back(n);
        pos += n;
    } while (pos < size);
    return pieces;
}

// A fuzzer-chosen set of later pieces (bit i % 64 for piece i), from a seed.
inline uint64_t PieceMask(uint32_t seed) {
    Rng rng(seed);
    return (uint64_t{rng.Next()} << 32) | rng.Next();
}

// The model's reading of a stream cut into those pieces, some of them lent
// through InitInputData.
inline rivurov_model::Result Model(const Bytes &stream, bool gif, int symbolBits, const std::vector<std::size_t> &pieces,
                                   uint64_t initInputPieces, std::size_t budget = ~std::size_t{0}) {
    rivurov_model::Run run;
    run.gif = gif;
    run.symbolBits = symbolBits;
    run.pieces = pieces;
    run.lentByInit.resize(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) run.lentByInit[i] = rivurov_test::LentByInit(initInputPieces, i);
    run.budget = budget;
    return rivurov_model::Decode(stream, run);
}

// How the checked loop ends where the model stops so.
inline End ModelEnd(rivurov_model::Stop s) {
    using rivurov_model::Stop;
    switch (s) {
    case Stop::kEndCode:
    case Stop::kLookAlike: return End::kEndOfData;
    case Stop::kRanOut: return End::kFlushed;
    case Stop::kBudget: return End::kStopped;
    default: return End::kErrCode;
    }
}

// The GIF-order depths whose pixels mode 1 packs several to a byte (the
// others, 3, 5, 6, 7 and 8, deliver a byte a pixel).
inline bool PackedDepth(uint32_t bitsPerSample) {
    return bitsPerSample == 1 || bitsPerSample == 2 || bitsPerSample == 4;
}

// GIF order's code size for a depth: one bit per sample is coded in two.
inline int GifSymbolBits(uint32_t bitsPerSample) { return bitsPerSample == 1 ? 2 : static_cast<int>(bitsPerSample); }

}  // namespace rivurov_fuzz

#endif
