#ifndef RIVUROV_FAST_LOOP_PACKED_H
#define RIVUROV_FAST_LOOP_PACKED_H

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "fast_loop_support.h"

namespace rivurov {

// Packed pixels run from the most significant bit of a byte down, so eight
// bytes of them are one big-endian word.
RIVUROV_INLINE void LzwStoreBigEndian64(uint8_t *p, uint64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    std::memcpy(p, bytes, 8);
}

// The 64 bits from bit `bit` of p on (bit 0 is the top bit of p[0]); reads
// p[bit / 8] to p[bit / 8 + 8].
RIVUROV_INLINE uint64_t LzwFetchBits(const uint8_t *p, uint32_t bit) {
    const uint8_t *const q = p + (bit >> 3);
    const uint32_t r = bit & 7;
    return (LoadBigEndian64(q) << r) | (uint64_t{q[8]} >> (8 - r));
}

// Copy `nbits` (1 or more) bits from bit `from` of src to dst, after the
// `s` bits (0 to 7) that the byte at dst holds already in the top of
// `keep` (its other bits 0). The bits after the copy in its last byte are
// 0, and so is the byte after a copy that ends on a byte boundary. Writes
// whole words: up to nine bytes past the copy's last byte are written, and
// up to nine past the source's last byte read. A source that ends where
// the copy begins may share the byte at dst with it.
RIVUROV_INLINE void LzwCopyBits(uint8_t *dst, uint32_t s, uint32_t keep, const uint8_t *src, uint32_t from,
                                uint32_t nbits) {
    const uint32_t total = s + nbits;
    uint64_t word = (uint64_t{keep} << 56) | (LzwFetchBits(src, from) >> s);
    uint32_t done = 0;  // bits stored from the top of the byte at dst
    while (total - done > 64) {
        LzwStoreBigEndian64(dst + done / 8, word);
        done += 64;
        word = LzwFetchBits(src, from + done - s);
    }
    word &= ~uint64_t{0} << (64 - (total - done));
    LzwStoreBigEndian64(dst + done / 8, word);
    dst[done / 8 + 8] = 0;
}

// What the packed fast loop keeps in memory: the strings that the word
// store does not take are placed out of line (PlaceLong), with the loop's
// few hot values handed over through sw, s, rowLeft, nextCode and prev.
//
// Bit positions count the bits of this call in stream order: the first
// byte staged when the call began starts at 0 (see DecodePositions).
// Pixels are numbered through the call's rows (see the packer's State), so
// that an entry's string begins at the number its prefix's string began
// at, whatever row ends lie between; long entries keep that number in
// `where`.
//
// Throughout, the byte at sw holds the pixels of the partly filled byte (s
// bits) and 0 bits after them; it is 0 when no byte is partly filled.
template <class Stage>
struct LzwPackedRun {
    static constexpr uint32_t D = Stage::kDepth;
    static constexpr uint32_t kPerByte = 8 / D;
    static constexpr uint32_t kLogPerByte = D == 1 ? 3 : D == 2 ? 2 : 1;
    static constexpr uint32_t kNowhere = DecodePositions::kNowhere;
    static constexpr uint32_t kNoRowLeft = 1u << 28;
    using Heads = PackedHeads<D>;

    DecodeContext &d;
    DecodeHistory<Stage> &h;
    typename Stage::State st;
    uint8_t *const tables;
    uint64_t *const heads;
    const uint32_t rowPixels;
    const std::size_t delivered;
    const uintptr_t virtualBase;
    // Handed over with the loop.
    uint8_t *sw;
    uint32_t s = 0;
    // Of the row, rowLeft pixels are left (2^28 without rows, more than a
    // call places, counted down all the same); pixelCount is pcBase plus
    // what rowLeft lost since rlBase.
    uint32_t rowLeft = 0;
    uint32_t nextCode;
    uint32_t prev;
    uint32_t pcBase = 0, rlBase = 0;
    // The rows: whole bytes each, and the row in progress counted from the
    // one the call began in (when the rows are in step).
    const uint32_t rowBits;
    uint32_t rowIdx = 0;
    // No rows, or rows that fill their bytes: pixel x at bit rowStartBit +
    // x * D throughout.
    const bool gapless;
    // Strings may be copied, and the rows need no pieces.
    bool quickCopy = false;
    RIVUROV_INLINE void FindQuickCopy() { quickCopy = gapless && st.rowsInStep && (D != 1 || st.oddSeen == 0); }

    LzwPackedRun(DecodeContext &dc, const typename Stage::State &state, DecodeHistory<Stage> &hist)
        : d(dc), h(hist), st(state), tables(reinterpret_cast<uint8_t *>(dc.prefix)), heads(hist.head),
          rowPixels(state.rowPixels), delivered(static_cast<std::size_t>(dc.outNext - hist.outCallStart)),
          virtualBase(reinterpret_cast<uintptr_t>(dc.stageRead) - delivered), sw(dc.stageWrite),
          nextCode(static_cast<uint32_t>(dc.nextCode)), prev(static_cast<uint32_t>(dc.prevCode)),
          rowBits((rowPixels * D + 7) / 8 * 8), gapless(rowBits == rowPixels * D) {}

    uint16_t &prefixOf(uint32_t i) const { return reinterpret_cast<uint16_t *>(tables)[i]; }
    uint8_t &suffixOf(uint32_t i) const { return tables[kDecoderLayout.suffix + i]; }
    uint16_t &lengthOf(uint32_t i) const { return reinterpret_cast<uint16_t *>(tables + kDecoderLayout.length)[i]; }

    RIVUROV_INLINE void Load() {
        s = st.bitPos == 0 ? 0 : 8 - st.bitPos;
        pcBase = st.pixelCount;
        rowLeft = rowPixels == 0 ? kNoRowLeft : rowPixels > pcBase ? rowPixels - pcBase : 0;
        rlBase = rowLeft;
        if (s == 0) *sw = 0;
    }
    RIVUROV_INLINE void Store() {
        st.bitPos = s == 0 ? 0 : 8 - s;
        st.pixelCount = static_cast<uint16_t>(pcBase + (rlBase - rowLeft));
    }
    RIVUROV_INLINE uint32_t BitPosOf(const uint8_t *p, uint32_t bitsIn) const {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) - virtualBase) * 8 + bitsIn);
    }
    // Where the `nbits` bits from bit position `at` can be read from (with
    // the reads past their end that LzwCopyBits makes), or null.
    RIVUROV_INLINE const uint8_t *SourceAt(uint32_t at, uint32_t nbits) const {
        const std::size_t firstByte = at >> 3;
        const std::size_t lastByteOf = (at + nbits - 1) >> 3;
        if (firstByte >= delivered) return d.stageRead + (firstByte - delivered);
        if (lastByteOf < delivered && h.outCallStart + lastByteOf + 10 <= d.outEnd) return h.outCallStart + firstByte;
        return nullptr;
    }

    // OR pixel v into place `at` (counted in pixels from the top of base).
    static RIVUROV_INLINE void PutPixel(uint8_t *base, uint32_t at, uint32_t v) {
        base[at >> kLogPerByte] =
            static_cast<uint8_t>(base[at >> kLogPerByte] | (v << ((kPerByte - 1 - (at & (kPerByte - 1))) * D)));
    }

    // Place the pixels `top` - 1 down to `bottom` of a string, pixel j at
    // place off + j of base, along the chain from code cc (pixel 0 is the
    // root the chain ends in); bytes that only these pixels fill are
    // stored whole. Returns the code the chain has reached.
    RIVUROV_INLINE uint32_t Walk(uint8_t *base, uint32_t off, uint32_t top, uint32_t bottom, uint32_t cc) const {
        uint32_t j = top;
        auto pixel = [&]() RIVUROV_INLINE_LAMBDA {
            --j;
            if (j == 0) return cc;
            const uint32_t v = suffixOf(cc);
            cc = prefixOf(cc) & (kTableEntries - 1);
            return v;
        };
        while (j > bottom) {
            const uint32_t at = off + j - 1;
            if ((at & (kPerByte - 1)) == kPerByte - 1 && j - bottom >= kPerByte) {
                uint32_t byte = 0;
                for (uint32_t i = 0; i < kPerByte; ++i) byte |= pixel() << (i * D);
                base[at >> kLogPerByte] = static_cast<uint8_t>(byte);
            } else {
                PutPixel(base, at, pixel());
            }
        }
        return cc;
    }

    // The row in progress, from the bit position and the pixel count.
    RIVUROV_INLINE void FindRow() {
        if (rowPixels != 0 && st.rowsInStep)
            rowIdx = (BitPosOf(sw, s) - (rowPixels - rowLeft) * D - st.rowStartBit) / rowBits;
    }
    // The number of the next pixel, at bit position bp with `left` pixels
    // left in its row.
    RIVUROV_INLINE uint32_t PixelAt(uint32_t bp, uint32_t left) const {
        return gapless ? (bp - st.rowStartBit) / D : rowIdx * rowPixels + (rowPixels - left);
    }
    // Where pixel x lies: row and place in it (row 0 without rows), and
    // bit position.
    struct Place {
        uint32_t row, col, bit;
    };
    RIVUROV_INLINE Place PlaceOfPixel(uint32_t x) const {
        if (gapless) return {0, x, st.rowStartBit + x * D};
        const uint32_t row = x / rowPixels;
        const uint32_t col = x - row * rowPixels;
        return {row, col, st.rowStartBit + row * rowBits + col * D};
    }
    // The place of a new long entry (one whose prefix has prevLen pixels):
    // where its prefix's string began, the string of code c beginning at
    // pixel x after it.
    RIVUROV_INLINE uint32_t PlaceOfEntry(uint32_t x, uint32_t prevLen) const {
        return st.rowsInStep && x - st.firstPixel >= prevLen ? x - prevLen : kNowhere;
    }

    // Close a row that has no pixels left.
    RIVUROV_INLINE void EndRowIfDue() {
        if (rowPixels == 0 || rowLeft != 0) return;
        if (s != 0) {
            ++sw;
            s = 0;
        }
        ++rowIdx;
        pcBase = 0;
        rlBase = rowLeft = rowPixels;
    }

    // Copy the n pixels from place p on (placed earlier in the call, in the
    // bytes from src on, which begin with the byte of p) to the place of the
    // next pixel, in pieces that lie in one row both where they are read
    // and where they go.
    RIVUROV_INLINE void CopyPixels(const uint8_t *src, Place p, uint32_t n) {
        if (gapless) {
            LzwCopyBits(sw, s, s != 0 ? *sw : 0, src, p.bit & 7, n * D);
            const uint32_t total = s + n * D;
            sw += total >> 3;
            s = total & 7;
            if (rowPixels != 0 && n >= rowLeft) {
                // Rows end on byte boundaries here.
                n -= rowLeft;
                rowIdx += 1 + n / rowPixels;
                pcBase = 0;
                rlBase = rowPixels;
                rowLeft = rowPixels - n % rowPixels;
            } else {
                rowLeft -= n;
            }
            if (s == 0) *sw = 0;
            return;
        }
        const uint32_t srcByte = p.bit >> 3;
        uint32_t row = p.row, col = p.col;
        while (n != 0) {
            uint32_t m = rowPixels - col;
            if (m > n) m = n;
            if (m > rowLeft) m = rowLeft;
            const uint32_t b = st.rowStartBit + row * rowBits + col * D;
            LzwCopyBits(sw, s, s != 0 ? *sw : 0, src + ((b >> 3) - srcByte), b & 7, m * D);
            const uint32_t total = s + m * D;
            sw += total >> 3;
            s = total & 7;
            rowLeft -= m;
            EndRowIfDue();
            col += m;
            if (col == rowPixels) {
                ++row;
                col = 0;
            }
            n -= m;
        }
        if (s == 0) *sw = 0;
    }

    // Add (prev, first pixel of the string of code c, which begins at
    // pixel x); the loop checks for a width change.
    RIVUROV_INLINE void AddEntry(uint32_t c, uint32_t first, uint32_t x) {
        const uint32_t e = nextCode++;
        const uint32_t prevLen = lengthOf(prev);
        suffixOf(e) = static_cast<uint8_t>(first);
        prefixOf(e) = static_cast<uint16_t>(prev);
        lengthOf(e) = static_cast<uint16_t>(prevLen + 1);
        heads[e] = Heads::Extend(heads[prev], prevLen, first);
        if (prevLen >= Heads::kPixels) h.where[e] = PlaceOfEntry(x, prevLen);
        prev = c;
    }

    // Every string the word store does not take: places it and adds the
    // entry.
    RIVUROV_NOINLINE void PlaceLong(uint32_t c) {
        const bool nextFree = c == nextCode;
        const uint32_t k = nextFree ? prev : c;
        uint64_t hd = heads[k];
        uint32_t len = lengthOf(k);
        if (nextFree) {
            hd = Heads::Extend(hd, len, Heads::First(hd));
            ++len;
        }
        const uint32_t first = Heads::First(hd);
        const uint32_t start = PixelAt(BitPosOf(sw, s), rowLeft);
        const bool plain = (hd & Heads::kOddRoot) == 0;
        // Where the string was placed before: the previous string (for the
        // code equal to nextCode, whose last pixel is then put on its own),
        // or the entry's recorded place.
        const uint32_t nsrc = nextFree ? len - 1 : len;
        if (plain && nsrc > Heads::kPixels && st.rowsInStep && (D != 1 || st.oddSeen == 0)) {
            uint32_t at = kNowhere;
            if (nextFree) {
                if (start - st.firstPixel >= nsrc) at = start - nsrc;
            } else if (static_cast<int32_t>(k) >= h.validFrom) {
                at = h.where[k];
            }
            if (at != kNowhere) {
                // Its bits, to the end of its last pixel.
                const Place p = PlaceOfPixel(at);
                uint32_t endBit = p.bit + nsrc * D;
                if (!gapless && p.col + nsrc > rowPixels) {
                    const uint32_t last = p.col + nsrc - 1;
                    const uint32_t rows = last / rowPixels;
                    endBit = p.bit - p.col * D + rows * rowBits + (last - rows * rowPixels + 1) * D;
                }
                if (const uint8_t *src = SourceAt(p.bit, endBit - p.bit)) {
                    CopyPixels(src, p, nsrc);
                    if (nextFree) {
                        PutPixel(sw, s / D, first);
                        s += D;
                        if (s == 8) {
                            ++sw;
                            s = 0;
                        }
                        --rowLeft;
                        EndRowIfDue();
                        if (s == 0) *sw = 0;
                    }
                    AddEntry(c, first, start);
                    return;
                }
            }
        }
        if (plain && len < rowLeft) {
            // Its head with one word store, the rest along the chain from its
            // last pixel back, into bytes set to 0 first.
            LzwStoreBigEndian64(sw, (uint64_t{*sw} << 56) | (hd >> s));
            const uint32_t u = s / D;
            const uint32_t inWord = 64 / D - u;
            const uint32_t headPixels = inWord < Heads::kPixels ? inWord : Heads::kPixels;
            const uint32_t endByte = (u + len - 1) >> kLogPerByte;
            for (uint32_t z = 8; z <= endByte; ++z) sw[z] = 0;
            uint32_t top = len;
            if (nextFree) {
                --top;
                PutPixel(sw, u + top, first);
            }
            Walk(sw, u, top, headPixels, k);
            const uint32_t total = s + len * D;
            sw += total >> 3;
            s = total & 7;
            if (s == 0) *sw = 0;
            rowLeft -= len;
            AddEntry(c, first, start);
            return;
        }
        if (plain && rowPixels != 0 && rowLeft != 0 && len - rowLeft < rowPixels) {
            // A string that ends a row and no second one: its pixels up to
            // the row end after the partly filled byte, the rest from the
            // next byte on.
            const uint32_t r = rowLeft;
            const uint32_t u = s / D;
            uint8_t *const next = sw + ((u + r - 1) >> kLogPerByte) + 1;
            const uint32_t rest = len - r;
            for (uint8_t *z = u == 0 ? sw : sw + 1; z != next; ++z) *z = 0;
            uint8_t *const end = rest == 0 ? next : next + ((rest - 1) >> kLogPerByte) + 1;
            for (uint8_t *z = next; z != end; ++z) *z = 0;
            uint32_t top = len;
            if (nextFree) {
                --top;
                if (top >= r) {
                    PutPixel(next, top - r, first);
                } else {
                    PutPixel(sw, u + top, first);
                }
            }
            uint32_t cc = k;
            if (top > r) cc = Walk(next, 0u - r, top, r, cc);
            Walk(sw, u, top < r ? top : r, 0, cc);
            sw = next + ((rest * D) >> 3);
            s = (rest * D) & 7;
            if (s == 0) *sw = 0;
            pcBase = rest;
            rlBase = rowLeft = rowPixels - rest;
            ++rowIdx;
            AddEntry(c, first, start);
            return;
        }
        // The packer's way: several row ends and odd roots. (Its first pixel
        // as the packer gives it: a head keeps only the low bit of an odd
        // root.)
        Store();
        const uint32_t packedFirst = Stage::Pack(st, d, sw, static_cast<int32_t>(k));
        if (nextFree) Stage::Place(st, sw, packedFirst);
        Load();
        FindRow();
        FindQuickCopy();
        AddEntry(c, packedFirst, start);
    }
};

// Fast loop of step B for packed pixels: as the whole-byte loop for the
// codes and the table. A string that fits into one word from the partly
// filled byte on, stays inside its row and holds no odd root is placed
// with one word store of its head: the partly filled byte's pixels, the
// string's pixels shifted in after them, zeros after them (past stageWrite,
// or in the places of the last byte that no pixel has reached).
//
// Longer strings are copied from where they were placed earlier in the
// call, shifted bit by bit to their new place; strings without such a
// place take their head with one word store and walk their chain for the
// rest. Strings that end more than one row, or hold an odd root, go
// through the packer.
template <class Reader, class Stage>
RIVUROV_NOINLINE FastExit LzwDecodeFastPacked(DecodeContext &d, typename Stage::State &stage, DecodeHistory<Stage> &h,
                                              int32_t &cur) {
    using Run = LzwPackedRun<Stage>;
    constexpr uint32_t D = Run::D;
    using Heads = typename Run::Heads;
    const uint8_t *const inStart = d.inNext;
    const std::size_t avail = std::min<std::size_t>(d.inLeft, static_cast<std::size_t>(d.inEnd - inStart));
    const uint8_t *const stop = inStart + avail - std::min(avail, Reader::Accumulator::kLookahead);
    const uint8_t *const lastByte = inStart + avail - std::min<std::size_t>(avail, 1);
    if (static_cast<uint32_t>(d.codeWidth - 1) >= static_cast<uint32_t>(kMaxCodeWidth) ||
        !LzwTablesCarvedAsUsual(d) || !h.Prepare(d, avail))
        return FastExit::kCareful;
    Run run(d, stage, h);
    run.Load();
    run.FindRow();
    run.FindQuickCopy();
    const uint8_t *in = inStart;
    typename Reader::Accumulator bits(d.inByte, d.bitCount);
    uint8_t *const tables = run.tables;
    uint64_t *const heads = run.heads;
    auto prefixOf = [tables](uint32_t i) -> uint16_t & { return reinterpret_cast<uint16_t *>(tables)[i]; };
    auto suffixOf = [tables](uint32_t i) -> uint8_t & { return tables[kDecoderLayout.suffix + i]; };
    auto lengthOf = [tables](uint32_t i) -> uint16_t & {
        return reinterpret_cast<uint16_t *>(tables + kDecoderLayout.length)[i];
    };
    const uint32_t clear = static_cast<uint32_t>(d.clearCode);
    const int32_t earlyChange = d.earlyChange;
    const uint32_t entryAtStart = run.nextCode;
    // The hot values, in registers: the bit position where the next string
    // begins (its byte is at virtualBase + bp / 8) and the one where the
    // row ends.
    const uintptr_t virtualBase = run.virtualBase;
    uint32_t bp = run.BitPosOf(run.sw, run.s);
    uint32_t rowEnd = bp + run.rowLeft * D;
    uint32_t nextCode = run.nextCode, prev = run.prev;
    // A run stops to deliver once sw is past the limit.
    const uint32_t limitBit = run.BitPosOf(d.stageLimit + 1, 0);
    int32_t width = d.codeWidth;
    int32_t widthLimit = d.widthLimit;
    auto checkpoint = [&]() {
        return widthLimit < kTableEntries - 1 ? static_cast<uint32_t>(widthLimit - earlyChange)
                                              : static_cast<uint32_t>(kTableEntries - 1);
    };
    uint32_t growAt = checkpoint();
    FastExit exit = FastExit::kCareful;
    uint32_t c = 0;

    if (bp >= limitBit || nextCode >= static_cast<uint32_t>(kTableEntries)) goto done;
    if (in < stop) {
        bits.Refill(in);
    } else {
        bits.RefillTail(in, lastByte);
        if (bits.n < width) goto done;
    }
    for (;;) {
        c = bits.Take(width, kCodeMasks.mask[width]);
        {
            uint64_t hd;
            uint32_t len;
            if (__builtin_expect(c < nextCode, 1)) {
                if (c - clear < 2) goto inHand;
                hd = heads[c];
                len = lengthOf(c);
            } else {
                if (c != nextCode) goto inHand;
                hd = heads[prev];
                len = lengthOf(prev);
                hd = Heads::Extend(hd, len, Heads::First(hd));
                ++len;
            }
            const uint32_t lenBits = len * D;
            const uint32_t s = bp & 7;
            const bool inRow = bp + lenBits < rowEnd && (hd & Heads::kOddRoot) == 0;
            uint32_t at = Run::kNowhere;
            if (__builtin_expect(s + lenBits <= Heads::kPixels * D && inRow, 1)) {
                uint8_t *const sw = reinterpret_cast<uint8_t *>(virtualBase + (bp >> 3));
                LzwStoreBigEndian64(sw, (uint64_t{*sw} << 56) | (hd >> s));
                sw[8] = 0;
                goto added;
            }
            // A long entry inside its row, copied from where it was placed
            // in the bytes still staged (the common case of PlaceLong).
            if (inRow && len > Heads::kPixels && c < nextCode && run.quickCopy &&
                static_cast<int32_t>(c) >= h.validFrom && (at = h.where[c]) != Run::kNowhere) {
                const uint32_t from = run.st.rowStartBit + at * D;
                if ((from >> 3) >= run.delivered) {
                    uint8_t *const sw = reinterpret_cast<uint8_t *>(virtualBase + (bp >> 3));
                    LzwCopyBits(sw, s, *sw, d.stageRead + ((from >> 3) - run.delivered), from & 7, lenBits);
                    goto added;
                }
            }
            {
                run.sw = reinterpret_cast<uint8_t *>(virtualBase + (bp >> 3));
                run.s = s;
                run.rowLeft = (rowEnd - bp) / D;
                run.nextCode = nextCode;
                run.prev = prev;
                run.PlaceLong(c);
                bp = run.BitPosOf(run.sw, run.s);
                rowEnd = bp + run.rowLeft * D;
                nextCode = run.nextCode;
                prev = run.prev;
                goto placed;
            }
        added : {
                // Add (prev, first pixel of this string).
                const uint32_t e = nextCode++;
                const uint32_t first = Heads::First(hd);
                const uint32_t prevLen = lengthOf(prev);
                suffixOf(e) = static_cast<uint8_t>(first);
                prefixOf(e) = static_cast<uint16_t>(prev);
                lengthOf(e) = static_cast<uint16_t>(prevLen + 1);
                heads[e] = Heads::Extend(heads[prev], prevLen, first);
                if (__builtin_expect(prevLen >= Heads::kPixels, 0))
                    h.where[e] = run.PlaceOfEntry(run.PixelAt(bp, (rowEnd - bp) / D), prevLen);
                prev = c;
                bp += lenBits;
            }
        placed:
            if (__builtin_expect(nextCode - 1 == growAt, 0)) {
                if (nextCode == static_cast<uint32_t>(kTableEntries)) break;
                ++width;
                widthLimit <<= 1;
                growAt = checkpoint();
            }
        }
        if (__builtin_expect(bp >= limitBit, 0)) {
            exit = FastExit::kDeliver;
            break;
        }
        if (bits.n < kMaxCodeWidth) {
            if (__builtin_expect(in < stop, 1)) {
                bits.Refill(in);
            } else {
                bits.RefillTail(in, lastByte);
                if (bits.n < width) break;
            }
        }
    }
    goto done;
inHand:
    cur = static_cast<int32_t>(c);
    exit = FastExit::kCodeInHand;
done:
    uint8_t *const sw = reinterpret_cast<uint8_t *>(virtualBase + (bp >> 3));
    run.sw = sw;
    run.s = bp & 7;
    run.rowLeft = (rowEnd - bp) / D;
    run.Store();
    stage = run.st;
    bits.Finish(in, inStart, d.inByte, d.bitCount);
    d.inNext = in;
    d.inLeft -= static_cast<uint32_t>(in - inStart);
    d.stageWrite = sw;
    d.nextCode = static_cast<int32_t>(nextCode);
    h.headUpTo = static_cast<int32_t>(nextCode);
    d.codeWidth = width;
    d.widthLimit = widthLimit;
    d.prevCode = static_cast<int32_t>(prev);
    if (nextCode != entryAtStart) {
        // The first pixel of the last string; the current code, unless one
        // is in hand, is the last one decoded.
        uint32_t first = Heads::First(heads[prev]);
        if ((heads[prev] & Heads::kOddRoot) != 0) {
            // As the packer finds it: the end of the chain.
            first = prev;
            for (uint32_t n = lengthOf(prev); n > 1; --n) first = prefixOf(first) & (kTableEntries - 1);
        }
        d.firstChar = static_cast<uint8_t>(first);
        if (exit != FastExit::kCodeInHand) cur = static_cast<int32_t>(prev);
    }
    if (exit == FastExit::kCareful && bp >= limitBit) exit = FastExit::kDeliver;
    return exit;
}

}  // namespace rivurov

#endif
