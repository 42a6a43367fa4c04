// The decoder's documented reading of a code stream, in both orders, written
// plainly from the rules of docs/bad-input.md and the format definitions,
// sharing no code with the library. It knows how the stream was cut into
// input pieces, because two rules depend on the pieces:
//   - TIFF order's end-of-stream rule: a piece that ends with a whole code
//     equal to twice the end code (514), read while one of the first two
//     codes after a width growth (nextCode at half the width limit or one
//     less), with only zero bits after it in its last byte, ends the
//     stream. Pieces of exactly 8,192 or 32,000 bytes are read without the
//     rule. (A piece that ends inside a code is no end: the code is
//     finished from the next piece.)
//   - A piece lent through InitInputData (instead of setting the four input
//     fields) empties the table under the stream: nextCode and the width
//     start afresh, the previous code stays. A code that then needs a
//     previous code beyond the table, or that was begun with at least as
//     many bits as the new width, is invalid.
// The model says where and why the stream stops (the stop the fuzz oracles
// excuse differences by) and the symbols delivered before it.
//
// Header only, for the fuzz targets.
#ifndef RIVUROV_FUZZ_LZW_MODEL_H
#define RIVUROV_FUZZ_LZW_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rivurov_model {

using Bytes = std::vector<uint8_t>;

enum class Stop {
    kEndCode,         // the end-of-information code
    kLookAlike,       // TIFF order: a whole 514 taken for a narrow end code
    kRanOut,          // the input ended first (the flush delivers the rest)
    kErrFirst,        // a first code that is not a clear code (nor, in GIF order, a root): nothing delivered
    kErrBeyond,       // a code above nextCode
    kErrAfterClear,   // a code above the end code right after a clear code
    kErrFullTable,    // TIFF order: a data code while the table holds 4,096 codes
    kErrStalePrev,    // a data code whose previous code is beyond a table emptied by InitInputData
    kErrPendingWide,  // the rest of a code begun with at least as many bits as the width after a reset
    kBudget,          // more symbols than the caller's budget
};

inline bool IsError(Stop s) { return s >= Stop::kErrFirst && s <= Stop::kErrPendingWide; }

struct Run {
    bool gif = false;
    int symbolBits = 8;             // GIF order: the code size (2 for 1-bit pixels); TIFF order: 8
    std::vector<std::size_t> pieces;  // sizes of the input pieces, in order (empty: one piece)
    std::vector<bool> lentByInit;     // per piece: lent through InitInputData (piece 0 always is)
    std::size_t budget = ~std::size_t{0};
};

struct Result {
    Bytes symbols;      // what the decoder delivers: bytes, or GIF-order symbols one per entry
    Stop stop = Stop::kRanOut;
    int code = -1;      // the code the stream stopped at (-1 at kRanOut)
    int nextCode = 0;   // the table's next free entry when that code was read
    int width = 0;      // the width it was read at
    std::size_t bitPos = 0;       // where that code begins in the stream
    std::size_t pieceIndex = 0;   // the piece in which it ends (or is cut)
    bool afterGrowth = false;     // read as one of the first two codes after a width growth
    // Symbols decoded when the input of each piece was used up (for the
    // pieces the stream reached).
    std::vector<std::size_t> symbolsAtEnd;
};

inline Result Decode(const Bytes &s, const Run &run) {
    Result r;
    const bool gif = run.gif;
    const int symbolBits = gif ? run.symbolBits : 8;
    const int clear = 1 << symbolBits, eoi = clear + 1, first = clear + 2;
    const int initialWidth = symbolBits + 1;
    const int early = gif ? 1 : 2;  // entry + early == 2^width grows the width
    // Piece ends, in bits.
    std::vector<std::size_t> ends;
    std::vector<bool> reset;
    {
        std::size_t at = 0;
        if (run.pieces.empty()) {
            ends.push_back(s.size() * 8);
            reset.push_back(true);
        }
        for (std::size_t i = 0; i < run.pieces.size(); ++i) {
            at += run.pieces[i];
            ends.push_back(at * 8);
            reset.push_back(i == 0 || (i < run.lentByInit.size() && run.lentByInit[i]));
        }
    }
    auto pieceBytes = [&](std::size_t i) { return (ends[i] - (i ? ends[i - 1] : 0)) / 8; };
    auto bits = [&](std::size_t pos, int w) {
        uint32_t v = 0;
        for (int b = 0; b < w; ++b, ++pos) {
            const uint32_t bit = (s[pos >> 3] >> (gif ? pos & 7 : 7 - (pos & 7))) & 1u;
            v = gif ? v | (bit << b) : (v << 1) | bit;
        }
        return static_cast<int>(v);
    };

    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096, 0), firstSym(4096, 0);
    for (int i = 0; i < clear; ++i) suffix[i] = firstSym[i] = static_cast<uint8_t>(i);
    int width = initialWidth, next = first, prev = -1;
    int growthAt = -1;  // nextCode right after the last width growth
    bool started = false, afterClear = true;
    std::size_t pos = 0, piece = 0;
    auto resetTable = [&]() {
        width = initialWidth;
        next = first;
        growthAt = -1;
    };
    auto stopAt = [&](Stop why, int code, std::size_t at) {
        r.stop = why;
        r.code = code;
        r.nextCode = next;
        r.width = width;
        r.bitPos = at;
        r.pieceIndex = piece;
        r.afterGrowth = growthAt >= 0 && (next == growthAt || next == growthAt + 1);
        return r;
    };
    auto append = [&](int code) {
        const std::size_t start = r.symbols.size();
        for (int c = code; c >= 0; c = prefix[c]) r.symbols.push_back(suffix[c]);
        for (std::size_t a = start, b = r.symbols.size() - 1; a < b; ++a, --b) std::swap(r.symbols[a], r.symbols[b]);
    };

    for (;;) {
        if (r.symbols.size() > run.budget) return stopAt(Stop::kBudget, -1, pos);
        // Pieces wholly behind the reading position; a piece lent through
        // InitInputData empties the table when its first bit is reached.
        while (piece + 1 < ends.size() && pos >= ends[piece]) {
            r.symbolsAtEnd.push_back(r.symbols.size());
            ++piece;
            if (reset[piece] && started) resetTable();
        }
        const std::size_t start = pos;
        std::size_t end = pos + static_cast<std::size_t>(width);
        // A code cut by the end of a piece.
        while (end > ends[piece]) {
            const int have = static_cast<int>(ends[piece] - start);
            if (piece + 1 == ends.size()) return stopAt(Stop::kRanOut, -1, start);
            r.symbolsAtEnd.push_back(r.symbols.size());
            ++piece;
            if (reset[piece] && started) {
                resetTable();
                if (have >= width) return stopAt(Stop::kErrPendingWide, -1, start);
                end = start + static_cast<std::size_t>(width);
            }
        }
        const int code = bits(start, width);
        pos = end;

        if (!started) {
            started = true;
            if (code == clear) {
                resetTable();
                afterClear = true;
                continue;
            }
            if (!(gif && code < clear)) return stopAt(Stop::kErrFirst, code, start);
            resetTable();
            afterClear = true;  // a leading root, as if a clear code came first
        }
        if (afterClear) {
            if (code == clear) {
                resetTable();
                continue;
            }
            if (code == eoi) return stopAt(Stop::kEndCode, code, start);
            if (code > eoi) return stopAt(Stop::kErrAfterClear, code, start);
            r.symbols.push_back(static_cast<uint8_t>(code));
            prev = code;
            afterClear = false;
            continue;
        }
        // A later code: TIFF order's end-of-stream rule first.
        if (!gif && code == 2 * eoi && (end + 7) / 8 * 8 == ends[piece] && pieceBytes(piece) != 8192 &&
            pieceBytes(piece) != 32000 && growthAt >= 0 && (next == growthAt || next == growthAt + 1) &&
            (end == ends[piece] || bits(end, static_cast<int>(ends[piece] - end)) == 0))
            return stopAt(Stop::kLookAlike, code, start);
        if (code == eoi) return stopAt(Stop::kEndCode, code, start);
        if (code == clear) {
            resetTable();
            afterClear = true;
            continue;
        }
        if (prev >= next) return stopAt(Stop::kErrStalePrev, code, start);
        uint8_t head;
        if (code < next) {
            if (next >= 4096 && !gif) return stopAt(Stop::kErrFullTable, code, start);
            append(code);
            head = firstSym[code];
        } else if (code == next) {
            append(prev);
            head = firstSym[prev];
            r.symbols.push_back(head);
        } else {
            return stopAt(Stop::kErrBeyond, code, start);
        }
        if (next < 4096) {
            const int e = next++;
            prefix[e] = prev;
            suffix[e] = head;
            firstSym[e] = firstSym[prev];
            if (e + early == (1 << width) && e + early < 4095) {
                ++width;
                growthAt = next;
            }
        }
        prev = code;
    }
}

}  // namespace rivurov_model

#endif
