// A plain TIFF-order decoder written from the format's definition, as an
// independent expectation for tests: it shares no code with the library.
// It reads one whole stream (one input piece), keeps every table string as
// a byte vector, and says what a decoder delivers and how it ends:
//   - a first code other than the clear code: nothing, an error;
//   - a code above the end code right after a clear code, a code beyond the
//     next free entry, or a data code while the table holds 4,096 codes:
//     the bytes of every code before it, an error;
//   - the end code: every byte, the end of the data;
//   - the stream running out before its end code: every byte of its whole
//     codes, an early end.
// The end-of-stream test for writers whose end code is one bit narrow is
// modelled for the last code of the piece: a whole code equal to twice the
// end code, read with the last byte while nextCode is half the width limit
// or one less, followed only by zero bits, ends the stream (not in pieces
// of exactly 8,192 or 32,000 bytes).
#ifndef RIVUROV_TEST_REFERENCE_LZW_H
#define RIVUROV_TEST_REFERENCE_LZW_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rivurov_test {

struct ReferenceDecoded {
    enum Ending { kEndOfData, kErrCode, kRanOut } end = kRanOut;
    std::vector<uint8_t> out;
    int codes = 0;  // codes read, the offending or final one included
};

inline ReferenceDecoded ReferenceTiffDecode(const std::vector<uint8_t> &s) {
    using Str = std::vector<uint8_t>;
    ReferenceDecoded r;
    std::vector<Str> table(4096);
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = Str{static_cast<uint8_t>(i)};
    const std::size_t totalBits = s.size() * 8;
    std::size_t pos = 0;
    int width = 9, next = 258;
    bool started = false, afterClear = false;
    Str prev;
    const bool endTests = s.size() != 8192 && s.size() != 32000;
    while (pos + static_cast<std::size_t>(width) <= totalBits) {
        int c = 0;
        for (int i = 0; i < width; ++i, ++pos) c = (c << 1) | ((s[pos / 8] >> (7 - pos % 8)) & 1);
        ++r.codes;
        if (!started) {
            if (c != 256) {
                r.end = ReferenceDecoded::kErrCode;
                return r;
            }
            started = afterClear = true;
            width = 9;
            next = 258;
            continue;
        }
        if (afterClear) {
            if (c == 256) continue;
            if (c == 257) {
                r.end = ReferenceDecoded::kEndOfData;
                return r;
            }
            if (c > 257) {
                r.end = ReferenceDecoded::kErrCode;
                return r;
            }
            r.out.push_back(static_cast<uint8_t>(c));
            prev = table[static_cast<std::size_t>(c)];
            afterClear = false;
            continue;
        }
        const bool inLastByte = (pos + 7) / 8 == s.size();
        const int half = (1 << width) / 2;
        if (endTests && inLastByte && c == 514 && (next == half - 1 || next == half)) {
            const unsigned restBits = static_cast<unsigned>(8 * s.size() - pos);
            if ((s.back() & ((1u << restBits) - 1)) == 0) {
                r.end = ReferenceDecoded::kEndOfData;
                return r;
            }
        }
        if (c == 257) {
            r.end = ReferenceDecoded::kEndOfData;
            return r;
        }
        if (c == 256) {
            width = 9;
            next = 258;
            afterClear = true;
            continue;
        }
        if (next >= 4096 || c > next) {
            r.end = ReferenceDecoded::kErrCode;
            return r;
        }
        Str str;
        if (c < next) {
            str = table[static_cast<std::size_t>(c)];
        } else {
            str = prev;
            str.push_back(prev[0]);
        }
        Str entry = prev;
        entry.push_back(str[0]);
        const int e = next++;
        table[static_cast<std::size_t>(e)] = entry;
        if (e + 2 == (1 << width) && e + 2 < 4095) ++width;
        r.out.insert(r.out.end(), str.begin(), str.end());
        prev = str;
    }
    r.end = ReferenceDecoded::kRanOut;
    return r;
}

}  // namespace rivurov_test

#endif
