#ifndef RIVUROV_FAST_LOOP_PACKED_H
#define RIVUROV_FAST_LOOP_PACKED_H

#include <algorithm>
#include <cstring>

#include "fast_loop_support.h"

namespace rivurov {

// Fast loop of step B for packed pixels: as above for the codes and the
// table. A string that fits into one word from the partly filled byte on,
// stays inside its row and holds no odd root is placed with one word store
// of its head: the partly filled byte's pixels, the string's pixels
// shifted in after them, zeros after them (past stageWrite, or in the
// places of the last byte that no pixel has reached). Every other string
// goes through the packer.
template <class Reader, class Stage>
RIVUROV_NOINLINE FastExit LzwDecodeFastPacked(DecodeContext &d, typename Stage::State &stage, DecodeHistory<Stage> &h,
                                              int32_t &cur) {
    // The packer's state as a local of this function, so that it stays in
    // registers while bytes are stored.
    typename Stage::State st = stage;
    constexpr uint32_t D = Stage::kDepth;
    constexpr uint32_t kPerByte = 8 / D;
    constexpr uint32_t kLogPerByte = D == 1 ? 3 : D == 2 ? 2 : 1;
    using Heads = PackedHeads<D>;
    const uint8_t *const inStart = d.inNext;
    const std::size_t avail = std::min<std::size_t>(d.inLeft, static_cast<std::size_t>(d.inEnd - inStart));
    const uint8_t *const stop = inStart + avail - std::min(avail, Reader::Accumulator::kLookahead);
    const uint8_t *const lastByte = inStart + avail - std::min<std::size_t>(avail, 1);
    if (static_cast<uint32_t>(d.codeWidth - 1) >= static_cast<uint32_t>(kMaxCodeWidth) ||
        !LzwTablesCarvedAsUsual(d) || !h.Prepare(d, avail))
        return FastExit::kCareful;
    const uint8_t *in = inStart;
    typename Reader::Accumulator bits(d.inByte, d.bitCount);
    uint8_t *sw = d.stageWrite;
    uint8_t *const limit = d.stageLimit;
    uint8_t *const tables = reinterpret_cast<uint8_t *>(d.prefix);
    auto prefixOf = [tables](uint32_t i) -> uint16_t & { return reinterpret_cast<uint16_t *>(tables)[i]; };
    auto suffixOf = [tables](uint32_t i) -> uint8_t & { return tables[kDecoderLayout.suffix + i]; };
    auto lengthOf = [tables](uint32_t i) -> uint16_t & {
        return reinterpret_cast<uint16_t *>(tables + kDecoderLayout.length)[i];
    };
    const uint32_t clear = static_cast<uint32_t>(d.clearCode);
    const int32_t earlyChange = d.earlyChange;
    const uint32_t entryAtStart = static_cast<uint32_t>(d.nextCode);
    uint32_t nextCode = entryAtStart;
    int32_t width = d.codeWidth;
    int32_t widthLimit = d.widthLimit;
    auto checkpoint = [&]() {
        return widthLimit < kTableEntries - 1 ? static_cast<uint32_t>(widthLimit - earlyChange)
                                              : static_cast<uint32_t>(kTableEntries - 1);
    };
    uint32_t growAt = checkpoint();
    uint32_t prev = static_cast<uint32_t>(d.prevCode);
    uint32_t first = d.firstChar;
    // The row and the partly filled byte, in registers: u pixels stand in
    // `partial`, the byte at sw; rowLeft pixels are left in the row.
    uint32_t u = 0, partial = 0, pixelCount = 0, rowLeft = 0;
    auto load = [&]() {
        u = st.bitPos == 0 ? 0 : (8 - st.bitPos) / D;
        partial = u != 0 ? *sw : 0;
        pixelCount = st.pixelCount;
        rowLeft = st.rowPixels == 0 ? 0xFFFFFFFFu : st.rowPixels > pixelCount ? st.rowPixels - pixelCount : 0;
    };
    auto store = [&]() {
        st.bitPos = u == 0 ? 0 : 8 - D * u;
        st.pixelCount = static_cast<uint16_t>(pixelCount);
    };
    load();
    // OR pixel v into place `at` (counted in pixels from the top of base).
    auto putPixel = [](uint8_t *base, uint32_t at, uint32_t v) RIVUROV_INLINE_LAMBDA {
        base[at >> kLogPerByte] =
            static_cast<uint8_t>(base[at >> kLogPerByte] | (v << ((kPerByte - 1 - (at & (kPerByte - 1))) * D)));
    };
    // Place the pixels `top` - 1 down to `bottom` of a string, pixel j at
    // place off + j of base, along the chain from code cc (pixel 0 is the
    // root the chain ends in); bytes that only these pixels fill are
    // stored whole. Returns the code the chain has reached.
    auto walk = [&](uint8_t *base, uint32_t off, uint32_t top, uint32_t bottom, uint32_t cc) RIVUROV_INLINE_LAMBDA {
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
                putPixel(base, at, pixel());
            }
        }
        return cc;
    };
    FastExit exit = FastExit::kCareful;
    uint32_t c = 0;

    if (sw > limit || nextCode >= static_cast<uint32_t>(kTableEntries)) goto done;
    if (in < stop) {
        bits.Refill(in);
    } else {
        bits.RefillTail(in, lastByte);
        if (bits.n < width) goto done;
    }
    for (;;) {
        c = bits.Take(width, kCodeMasks.mask[width]);
        {
            const bool nextFree = c == nextCode;
            if (c > nextCode || c - clear < 2) goto inHand;
            const uint32_t k = nextFree ? prev : c;
            uint64_t hd = h.head[k];
            uint32_t len = lengthOf(k);
            if (nextFree) {
                hd = Heads::Extend(hd, len, Heads::First(hd));
                ++len;
            }
            const uint32_t prevLen = lengthOf(prev);
            if (__builtin_expect(len + u <= Heads::kPixels && len < rowLeft && (hd & Heads::kOddRoot) == 0, 1)) {
                const uint64_t word = (uint64_t{partial} << 56) | (hd >> ((u * D) & 63));
                uint8_t bytes[8];
                for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
                std::memcpy(sw, bytes, 8);
                const uint32_t total = u + len;
                const uint32_t adv = total >> kLogPerByte;
                sw += adv;
                u = total & (kPerByte - 1);
                partial = u != 0 ? static_cast<uint8_t>(word >> ((56 - 8 * adv) & 63)) : 0;
                pixelCount = (pixelCount + len) & 0xFFFF;
                rowLeft -= rowLeft != 0xFFFFFFFFu ? len : 0;
                first = Heads::First(hd);
            } else if (len < rowLeft && (hd & Heads::kOddRoot) == 0) {
                // A long string inside its row: its head with one word
                // store, the rest along the chain from its last pixel back,
                // into bytes set to 0 first.
                const uint64_t word = (uint64_t{partial} << 56) | (hd >> ((u * D) & 63));
                uint8_t bytes[8];
                for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
                std::memcpy(sw, bytes, 8);
                const uint32_t inWord = 64 / D - u;
                const uint32_t headPixels = inWord < Heads::kPixels ? inWord : Heads::kPixels;
                const uint32_t endByte = (u + len - 1) >> kLogPerByte;
                for (uint32_t z = 8; z <= endByte; ++z) sw[z] = 0;
                uint32_t top = len;
                if (nextFree) {
                    --top;
                    putPixel(sw, u + top, Heads::First(hd));
                }
                walk(sw, u, top, headPixels, k);
                const uint32_t total = u + len;
                sw += total >> kLogPerByte;
                u = total & (kPerByte - 1);
                partial = u != 0 ? *sw : 0;
                pixelCount = (pixelCount + len) & 0xFFFF;
                rowLeft -= rowLeft != 0xFFFFFFFFu ? len : 0;
                first = Heads::First(hd);
            } else if (rowLeft != 0 && rowLeft != 0xFFFFFFFFu && len - rowLeft < st.rowPixels &&
                       (hd & Heads::kOddRoot) == 0) {
                // A string that ends a row and no second one: its pixels up
                // to the row end after the partly filled byte, the rest from
                // the next byte on, along its chain from the last pixel back
                // into bytes set to 0 first.
                const uint32_t r = rowLeft;
                uint8_t *const next = sw + ((u + r - 1) >> kLogPerByte) + 1;
                for (uint8_t *z = u == 0 ? sw : sw + 1; z != next; ++z) *z = 0;
                const uint32_t rest = len - r;
                uint8_t *const end = rest == 0 ? next : next + ((rest - 1) >> kLogPerByte) + 1;
                for (uint8_t *z = next; z != end; ++z) *z = 0;
                uint32_t top = len;
                if (nextFree) {
                    --top;
                    if (top >= r) {
                        putPixel(next, top - r, Heads::First(hd));
                    } else {
                        putPixel(sw, u + top, Heads::First(hd));
                    }
                }
                uint32_t cc = k;
                if (top > r) cc = walk(next, 0u - r, top, r, cc);
                walk(sw, u, top < r ? top : r, 0, cc);
                sw = next + (rest >> kLogPerByte);
                u = rest & (kPerByte - 1);
                partial = u != 0 ? *sw : 0;
                pixelCount = rest;
                rowLeft = st.rowPixels - rest;
                first = Heads::First(hd);
            } else {
                // The packer's way: several row ends and odd roots.
                store();
                const uint32_t kept = first;
                first = Stage::Pack(st, d, sw, static_cast<int32_t>(k));
                if (nextFree) Stage::Place(st, sw, kept);
                load();
            }
            // Add (prev, first pixel of this string).
            const uint32_t e = nextCode++;
            suffixOf(e) = static_cast<uint8_t>(first);
            prefixOf(e) = static_cast<uint16_t>(prev);
            lengthOf(e) = static_cast<uint16_t>(prevLen + 1);
            h.head[e] = Heads::Extend(h.head[prev], prevLen, first);
            prev = c;
            if (__builtin_expect(e == growAt, 0)) {
                if (nextCode == static_cast<uint32_t>(kTableEntries)) break;
                ++width;
                widthLimit <<= 1;
                growAt = checkpoint();
            }
        }
        if (__builtin_expect(sw > limit, 0)) {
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
    store();
    stage = st;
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
        d.firstChar = static_cast<uint8_t>(first);
        if (exit != FastExit::kCodeInHand) cur = static_cast<int32_t>(prev);
    }
    if (exit == FastExit::kCareful && sw > limit) exit = FastExit::kDeliver;
    return exit;
}

}  // namespace rivurov

#endif
