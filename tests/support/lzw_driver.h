// Test drivers: run a whole stream through the public calls the way a
// caller does, with the input cut into pieces and the output taken from a
// buffer of a chosen size, and collect what comes out.
#ifndef RIVUROV_TEST_LZW_DRIVER_H
#define RIVUROV_TEST_LZW_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "rivurov.h"
#include "test_data.h"

namespace rivurov_test {

using Bytes = std::vector<uint8_t>;

// How a stream is cut into input pieces: all at once, pieces of a fixed
// size, pieces of random sizes from 1 to `size` (seeded), or two pieces,
// the first of `size` bytes (0 included) and then the rest.
struct Cuts {
    enum Kind { kWhole, kFixed, kRandom, kSplit } kind = kWhole;
    std::size_t size = 0;
    uint32_t seed = 1;

    static Cuts Whole() { return {kWhole, 0, 1}; }
    static Cuts Fixed(std::size_t n) { return {kFixed, n, 1}; }
    static Cuts Random(std::size_t maxSize, uint32_t seed) { return {kRandom, maxSize, seed}; }
    static Cuts Split(std::size_t first) { return {kSplit, first, 1}; }
};

class PieceSizer {
public:
    explicit PieceSizer(const Cuts &c) : cuts_(c), rng_(c.seed) {}
    // Size of the next piece, at most `remaining` and below 65,536.
    std::size_t Next(std::size_t remaining) {
        std::size_t n = remaining;
        if (cuts_.kind == Cuts::kFixed) n = cuts_.size;
        if (cuts_.kind == Cuts::kRandom) n = std::uniform_int_distribution<std::size_t>(1, cuts_.size)(rng_);
        if (cuts_.kind == Cuts::kSplit && !splitDone_) n = cuts_.size;
        splitDone_ = true;
        if (n > remaining) n = remaining;
        if (n > 65535) n = 65535;
        return n;
    }

private:
    Cuts cuts_;
    std::mt19937 rng_;
    bool splitDone_ = false;
};

struct DecodeSetup {
    uint8_t mode = LZW_MODE_TIFF;
    uint32_t bitsPerSample = 8;
    uint32_t samplesPerPixel = 1;
    uint16_t rowPixels = 0;
};

struct DecodeOutcome {
    Bytes out;
    int32_t result = 0;    // the last KelLzwDecode result
    int calls = 0;         // KelLzwDecode and flush calls made
    bool flushed = false;  // the input ran out before the end and was flushed
    KelLzwRecord rec{};    // the record after the last call (block released)
};

// Decode a whole stream. Output cuts: random output sizes when outRandom is
// set (1 to outSize). moveRecord copies the record to a fresh address
// before every call.
DecodeOutcome DecodeStream(const DecodeSetup &setup, const Bytes &stream, const Cuts &in,
                           std::size_t outSize, bool outRandom = false, bool moveRecord = false,
                           uint32_t outSeed = 7);

// Encode bytes into a whole stream in the given mode.
Bytes EncodeStream(uint8_t mode, const Bytes &data, const Cuts &in, std::size_t outSize,
                   bool outRandom = false, bool moveRecord = false, uint32_t outSeed = 7);

// Test data.
Bytes Runs(std::size_t n, uint32_t seed);         // long runs of repeated bytes
Bytes Gradient(std::size_t width, std::size_t height, unsigned samples);  // smooth image rows
Bytes PhotoLike(std::size_t width, std::size_t height, unsigned samples, uint32_t seed);

}  // namespace rivurov_test

#endif
