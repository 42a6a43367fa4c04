// A read-only walk over a TIFF-order code stream, independent of the
// library: it follows the codes and the width rule, and records what tests
// that cut streams into pieces need to know.
//
// Look-alike end codes. The decoder takes a piece that ends with a whole
// code equal to twice the end code (514), read as one of the first two codes
// after a width growth and followed only by zero bits in its last byte, as
// the end of the stream; likewise a piece that ends inside such a code when
// the bits read so far equal the end code. Those are how some writers end
// their streams, but a genuine data code can look the same. Cutting a stream
// right there ends it early, as documented, so tests that cut at random
// either steer clear of these cut positions or pin that behaviour.
#ifndef RIVUROV_TEST_CODE_SCAN_H
#define RIVUROV_TEST_CODE_SCAN_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzw_driver.h"

namespace rivurov_test {

struct LookAlikeCut {
    std::size_t cutAt = 0;        // a piece ending before this byte meets the end test
    std::size_t bytesBefore = 0;  // decoded bytes of the codes before the look-alike
    bool whole = true;            // a whole code (false: the bits read so far)
};

struct CodeScan {
    bool startsWithClear = false;
    bool reachedEnd = false;      // an end code at the expected width
    std::size_t clears = 0;       // clear codes, the first one included
    std::size_t codes = 0;        // every code read, clear and end codes included
    std::size_t decodedBytes = 0; // bytes the data codes stand for
    std::vector<LookAlikeCut> lookAlikes;
    // Decoded bytes after each data code, and the decoder's next entry
    // while that code was read (before it added its own entry).
    std::vector<std::size_t> codeEnds;
    std::vector<int> nextCodeAtRead;
};

inline CodeScan ScanTiffOrderStream(const Bytes &s, bool keepCodes = false) {
    CodeScan r;
    const std::size_t nbits = s.size() * 8;
    // w (up to 12) bits from bit position pos; the caller keeps pos + w
    // within the stream.
    auto bits = [&s](std::size_t pos, int w) {
        const std::size_t q = pos >> 3;
        uint32_t v = 0;
        for (std::size_t i = 0; i < 3; ++i) v = (v << 8) | (q + i < s.size() ? s[q + i] : 0u);
        return (v >> (24 - static_cast<int>(pos & 7) - w)) & ((1u << w) - 1);
    };
    std::vector<uint16_t> length(4096, 1);
    std::size_t pos = 0;
    int width = 9;
    int limit = 512;
    int next = 258;
    bool afterClear = true;
    int prev = -1;
    while (pos + static_cast<std::size_t>(width) <= nbits) {
        const std::size_t start = pos;
        const std::size_t end = pos + static_cast<std::size_t>(width);
        const int code = static_cast<int>(bits(start, width));
        ++r.codes;
        if (r.codes == 1) {
            r.startsWithClear = code == 256;
            if (!r.startsWithClear) return r;
        }
        const int half = limit / 2;
        if (!afterClear && (next == half - 1 || next == half)) {
            if (code == 514) {
                const std::size_t cut = (end + 7) / 8;
                const int rest = static_cast<int>(cut * 8 - end);
                if (rest == 0 || bits(end, rest) == 0) r.lookAlikes.push_back({cut, r.decodedBytes, true});
            }
            for (int k = 9; k < width; ++k) {
                const std::size_t b = start + static_cast<std::size_t>(k);
                if (b % 8 == 0 && bits(start, k) == 257) r.lookAlikes.push_back({b / 8, r.decodedBytes, false});
            }
        }
        pos = end;
        if (code == 256) {
            width = 9;
            limit = 512;
            next = 258;
            afterClear = true;
            ++r.clears;
            continue;
        }
        if (code == 257) {
            r.reachedEnd = true;
            return r;
        }
        if (afterClear) {
            if (code > 257) return r;  // invalid: no entry is defined yet
            afterClear = false;
            prev = code;
            r.decodedBytes += 1;
            if (keepCodes) {
                r.codeEnds.push_back(r.decodedBytes);
                r.nextCodeAtRead.push_back(next);
            }
            continue;
        }
        if (code > next || next >= 4096) return r;  // invalid, or a full table not cleared
        const std::size_t len = code == next ? std::size_t{length[static_cast<std::size_t>(prev)]} + 1
                                             : std::size_t{length[static_cast<std::size_t>(code)]};
        r.decodedBytes += len;
        if (keepCodes) {
            r.codeEnds.push_back(r.decodedBytes);
            r.nextCodeAtRead.push_back(next);
        }
        length[static_cast<std::size_t>(next)] = static_cast<uint16_t>(length[static_cast<std::size_t>(prev)] + 1);
        ++next;
        if (next + 1 == limit && next + 1 < 4095) {
            ++width;
            limit <<= 1;
        }
        prev = code;
    }
    return r;
}

// The first look-alike position that `cuts` puts a piece boundary on, in
// stream order, or null. A piece of exactly 8,192 or 32,000 bytes is read
// without the end test, so a boundary after such a piece does not count.
inline const LookAlikeCut *FirstLookAlikeMet(const Cuts &cuts, std::size_t size,
                                             const std::vector<LookAlikeCut> &hazards) {
    if (hazards.empty()) return nullptr;
    PieceSizer pieces(cuts);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t n = pieces.Next(size - pos);
        pos += n;
        if (n == 8192 || n == 32000) continue;
        for (const LookAlikeCut &h : hazards)
            if (h.cutAt == pos) return &h;
    }
    return nullptr;
}

// Random cuts from `seed` onwards, the first whose boundaries all miss the
// look-alike positions.
inline Cuts RandomCutsAvoiding(std::size_t maxSize, uint32_t seed, std::size_t size,
                               const std::vector<LookAlikeCut> &hazards) {
    for (uint32_t s = seed; s < seed + 1000; ++s) {
        const Cuts c = Cuts::Random(maxSize, s);
        if (!FirstLookAlikeMet(c, size, hazards)) return c;
    }
    return Cuts::Random(maxSize, seed);
}

inline ::testing::AssertionResult SameBytes(const Bytes &got, const Bytes &want) {
    if (got == want) return ::testing::AssertionSuccess();
    const std::size_t n = std::min(got.size(), want.size());
    std::size_t i = 0;
    while (i < n && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << want.size()
                                         << "; first difference at offset " << i;
}

// Decode `stream` with input cut by `in` and outputs of `outSize` (random
// sizes up to it when outRandom), and compare with `want`. Random cuts are
// moved off the look-alike positions, so that they run the whole stream;
// other cuts that land on one must end the stream right there, with every
// byte decoded before the look-alike code delivered.
inline void ExpectDecodes(const DecodeSetup &setup, const Bytes &stream, const CodeScan &scan, Cuts in,
                          std::size_t outSize, bool outRandom, const Bytes &want) {
    if (in.kind == Cuts::kRandom) in = RandomCutsAvoiding(in.size, in.seed, stream.size(), scan.lookAlikes);
    const LookAlikeCut *hit = FirstLookAlikeMet(in, stream.size(), scan.lookAlikes);
    const DecodeOutcome o = DecodeStream(setup, stream, in, outSize, outRandom);
    if (!hit) {
        EXPECT_EQ(o.result, LZW_END_OF_DATA);
        EXPECT_TRUE(SameBytes(o.out, want));
    } else if (hit->whole && hit->bytesBefore <= want.size()) {
        SCOPED_TRACE("a piece ends right after a look-alike end code, at byte " + std::to_string(hit->cutAt));
        EXPECT_EQ(o.result, LZW_END_OF_DATA);
        EXPECT_TRUE(SameBytes(o.out, Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(hit->bytesBefore))));
    } else {
        ADD_FAILURE() << "a piece ends inside a code whose first bits equal the end code, at byte " << hit->cutAt
                      << "; no expectation for these cuts";
    }
}

}  // namespace rivurov_test

#endif
