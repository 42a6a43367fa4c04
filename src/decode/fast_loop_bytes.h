#ifndef RIVUROV_FAST_LOOP_BYTES_H
#define RIVUROV_FAST_LOOP_BYTES_H

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "fast_loop_support.h"

namespace rivurov {

// f(i) for the constants i = k, k + 1, ... below n, while it returns
// false; true when it returned true.
template <uint32_t n, uint32_t k = 0, class F>
RIVUROV_INLINE bool LzwAnyOf(F &&f) {
    if constexpr (k == n) {
        return false;
    } else {
        return f(std::integral_constant<uint32_t, k>{}) || LzwAnyOf<n, k + 1>(f);
    }
}

// Fast loop of step B for strings of whole bytes (staged as decoded, or
// undone by the predictor a run at a time): plain data codes while the
// input surely holds whole codes with more bytes after them (so the
// end-of-stream tests cannot apply), the staging buffer is below its
// delivery threshold and the table has room. Hot state lives in plain
// locals; the code reader works on a 64-bit accumulator, refilled only
// when it holds less than one code of the widest width (a refill holds at
// least four), and is turned back into inByte / bitCount at the end.
// Anything else leaves: with the code in hand (clear, end, or a code beyond
// the table), to the delivery check, or to the careful steps.
//
// Strings of up to eight bytes are stored as one word from their head;
// longer ones are copied from where they were decoded earlier in the call
// (the previous string, for the code equal to nextCode; an entry's string,
// which is its prefix's string followed by the first byte of the string
// after it, starts where its prefix's string was written), or spelled out
// along the prefix chain. The word stores and 16-byte copies reach up to
// kCopyOverrun bytes past the string, where nothing staged or delivered
// lives yet.
// Codes without a long string among them after which the copy of the loop
// for long strings hands back to the one for runs of short strings.
constexpr uint32_t kShortSpell = 256;

template <class Reader, class Stage, bool kStraightToOutput, bool kGroups>
RIVUROV_NOINLINE FastExit LzwDecodeFastBytes(DecodeContext &d, typename Stage::State &st, DecodeHistory<Stage> &h,
                                             int32_t &cur) {
    const uint8_t *const inStart = d.inNext;
    const std::size_t avail = std::min<std::size_t>(d.inLeft, static_cast<std::size_t>(d.inEnd - inStart));
    // Refills read eight bytes: none at or past `stop` starts one.
    const uint8_t *const stop = inStart + avail - std::min(avail, Reader::Accumulator::kLookahead);
    const uint8_t *const lastByte = inStart + avail - std::min<std::size_t>(avail, 1);
    // (A record set to a width beyond 12 bits is left to the careful steps.)
    if (static_cast<uint32_t>(d.codeWidth - 1) >= static_cast<uint32_t>(kMaxCodeWidth) ||
        !LzwTablesCarvedAsUsual(d) || !h.Prepare(d, avail))
        return FastExit::kCareful;
    const uint8_t *in = inStart;
    typename Reader::Accumulator bits(d.inByte, d.bitCount);
    // Where the run writes: into the staging buffer, or, where every byte
    // decoded in a call is delivered in that call (kStraightToOutput), the
    // last run's strings were long, every byte staged so far is already in
    // the output and the output has room for the longest string: straight
    // into the output where its bytes will be delivered (see directEnd).
    // The run then works on output addresses, `shift` bytes from the
    // staging ones; its word stores and copies reach up to kCopyOverrun
    // bytes past its last string, never past outNext + outLeft.
    const std::size_t stagedInOutput = static_cast<std::size_t>(d.directEnd - d.stageRead);
    const std::size_t longest = kTableEntries - static_cast<std::size_t>(d.clearCode) - 1 + kCopyOverrun;
    const bool direct = kStraightToOutput && h.longStrings && d.directEnd == d.stageWrite &&
                        d.outLeft > stagedInOutput + longest;
    uintptr_t shift =
        direct ? reinterpret_cast<uintptr_t>(d.outNext + stagedInOutput) - reinterpret_cast<uintptr_t>(d.stageWrite)
               : 0;
    auto shifted = [&](uint8_t *p) { return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(p) + shift); };
    uint8_t *sw = shifted(d.stageWrite);
    uint8_t *limit =
        direct ? std::min(shifted(d.stageLimit), d.outNext + (d.outLeft - longest)) : d.stageLimit;
    uint8_t *const tables = reinterpret_cast<uint8_t *>(d.prefix);
    auto prefixOf = [tables](uint32_t i) -> uint16_t & { return reinterpret_cast<uint16_t *>(tables)[i]; };
    auto suffixOf = [tables](uint32_t i) -> uint8_t & { return tables[kDecoderLayout.suffix + i]; };
    auto lengthOf = [tables](uint32_t i) -> uint16_t & {
        return reinterpret_cast<uint16_t *>(tables + kDecoderLayout.length)[i];
    };
    const int32_t earlyChange = d.earlyChange;
    const uint32_t entryAtStart = static_cast<uint32_t>(d.nextCode);
    uint32_t nextCode = entryAtStart;
    int32_t width = d.codeWidth;
    int32_t widthLimit = d.widthLimit;
    // The entry at whose addition the run stops to look: the one that
    // widens the codes, or, at 12 bits, the last one (the careful steps
    // handle a full table).
    auto checkpoint = [&]() {
        return widthLimit < kTableEntries - 1 ? static_cast<uint32_t>(widthLimit - earlyChange)
                                              : static_cast<uint32_t>(kTableEntries - 1);
    };
    uint32_t growAt = checkpoint();
    uint32_t prev = static_cast<uint32_t>(d.prevCode);
    uint8_t *const runStart = sw;  // strings of this run, staged as decoded
    // Positions count the bytes of this call in stream order (see
    // DecodePositions): a staged byte at address a has position
    // a - virtualBase. Strings from `validStart` on can be copied; for
    // strings undone in place that is where the run begins.
    // Strings undone in place before the run can still be copied, through
    // their differences, in rows of whole-byte pixels (see undoneAt).
    uint32_t pixelBytes = 0, rowBytes = 0, rowDone = 0;
    bool undoneCopies = false;
    if constexpr (!Stage::kStagedAsDecoded) {
        undoneCopies = Stage::Rows(st, pixelBytes, rowBytes, rowDone);
        if (!undoneCopies) h.validFrom = static_cast<int32_t>(nextCode);
    }
    const uintptr_t virtualBase = reinterpret_cast<uintptr_t>(d.stageRead) + shift -
                                  static_cast<uintptr_t>(d.outNext - h.outCallStart);
    const uint32_t validStart =
        Stage::kStagedAsDecoded ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(runStart) - virtualBase);
    // (rowDone - validStart) mod rowBytes: a position's place in its row
    // is (position + phaseBase) mod rowBytes.
    const uint32_t phaseBase = undoneCopies ? (rowDone + rowBytes - validStart % rowBytes) % rowBytes : 0u;
    auto positionOf = [virtualBase](const uint8_t *p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - virtualBase);
    };
    // Positions below `delivered` were delivered in this call; bytes
    // delivered and bytes decoded straight into the output, positions
    // below `inOutput`, are in the output, the rest in the staging buffer.
    const std::size_t delivered = static_cast<std::size_t>(d.outNext - h.outCallStart);
    const std::size_t inOutput = direct ? ~std::size_t{0} : delivered + stagedInOutput;
    // Where the `len` bytes from position `pos` can be copied from, 16 at a
    // time, or null. A position before the call (or the run) wraps around
    // to a large value.
    auto sourceAt = [&](uint32_t pos, std::size_t len) -> const uint8_t * {
        if (pos - validStart >= 0x80000000u) return nullptr;
        if (pos >= inOutput) return d.stageRead + (pos - delivered);
        // In the output, where its last chunk may reach past its end but
        // not past outEnd.
        if (pos + len <= inOutput && h.outCallStart + pos + len + kCopyOverrun <= d.outEnd)
            return h.outCallStart + pos;
        return nullptr;
    };
    // Where the `len` bytes from position `pos`, decoded before the run and
    // undone since, stand together with the pixel before them (in the
    // output or in the staging buffer), or null; `phase` is the place of
    // the first one in its row; `inRow` says whether they lie inside a row
    // past its first pixel with 16 bytes a chunk to read from where they
    // stand (LzwCopyDifferencesInRow). Strings of fewer than 16 bytes only
    // where they do.
    auto undoneAt = [&](uint32_t pos, std::size_t len, uint32_t &phase, bool &inRow) -> const uint8_t * {
        if (!undoneCopies || len <= kHeadBytes || pos < pixelBytes || pos >= validStart || validStart - pos < len)
            return nullptr;
        const uint8_t *src;
        const uint8_t *readEnd;
        if (pos - pixelBytes >= inOutput) {
            src = d.stageRead + (pos - delivered);
            readEnd = d.stageStart + kStageBytes;
        } else if (pos + len <= inOutput) {
            src = h.outCallStart + pos;
            readEnd = d.outEnd;
        } else {
            return nullptr;
        }
        // Without a branch: which way the sum wraps is anybody's guess.
        phase = pos % rowBytes + phaseBase;
        phase -= rowBytes & (0u - static_cast<uint32_t>(phase >= rowBytes));
        inRow = phase >= pixelBytes && rowBytes - phase >= len &&
                static_cast<std::size_t>(readEnd - src) >= ((len + 15) & ~std::size_t{15});
        if (len < 16 && !inRow) return nullptr;
        return src;
    };
    FastExit exit = FastExit::kCareful;
    uint32_t c = 0;
    uint32_t longCodes = 0;  // long strings met in this run
    uint32_t lastLong = entryAtStart;  // nextCode at the last one (the copy for long strings)

    // The previous string lies right before the current one in memory,
    // except at the run's first code (written before the run, maybe
    // delivered since).
    bool prevHere = false;
    uint64_t prevHead = h.head[prev];

    if (sw > limit || nextCode >= static_cast<uint32_t>(kTableEntries)) goto done;
    if (in < stop) {
        bits.Refill(in);
    } else {
        bits.RefillTail(in, lastByte);
        if (bits.n < width) goto done;
    }
    for (;;) {
        uint8_t *begin;
        bool entryRun;  // the new entry is a long run (the code equal to nextCode)
        uint64_t hd;
        uint32_t first;
        uint32_t e;
        if (LzwHeadLength(prevHead) >= kHeadBytes) {
            // After a long string: the code equal to nextCode, the previous
            // string followed by its own first byte, is a copy of the bytes
            // right before it (the way long runs grow); anything else goes
            // below.
            if constexpr (kGroups) {
                // Where long strings turn out common (one code in eight or
                // more, eight of them at least), the call goes on in the
                // other copy of the loop.
                if (++longCodes >= 8 && 8 * longCodes >= nextCode - entryAtStart) {
                    h.inGroups = false;
                    exit = sw > limit ? FastExit::kDeliver : FastExit::kAgain;
                    break;
                }
            } else {
                lastLong = nextCode;
            }
            c = bits.Take(width, kCodeMasks.mask[width]);
            if (c != nextCode || !prevHere) goto general;
            first = LzwHeadFirst(prevHead);
            const uint32_t prevLen = lengthOf(prev);
            const bool isRun = h.IsRun(prev, prevHead);
            if (!isRun) {
                LzwCopyChunks(sw, sw - prevLen, prevLen);
                sw[prevLen] = static_cast<uint8_t>(first);
            }
            // After a run, more codes equal to nextCode only lengthen the
            // run by one byte each (in the copy of the loop for long
            // strings): their entries go in one by one, and the bytes of
            // them all are filled at once when the chain ends (before
            // anything else is written, as a fill may reach 15 bytes past
            // its end).
            uint8_t *const chainStart = sw;
            uint32_t len = prevLen;  // the previous string's
            // In the copy for long strings, only a string that is copied
            // needs to know where it was decoded: a run is filled wherever
            // it is used (and only a run goes on past the chain's first
            // code). The other copy meets one code at a time here and keeps
            // the shorter form of the steps.
            if constexpr (!kGroups) {
                if (!isRun) h.where[c] = positionOf(sw) - len;
            }
            for (;;) {
                h.run[c] = static_cast<uint8_t>(isRun);
                if constexpr (kGroups) {
                    hd = LzwExtendHead(prevHead, first);
                    h.where[c] = positionOf(sw) - len;
                } else {
                    hd = prevHead + (len < 255 ? kHeadLengthOne : 0);  // long, growing up to 255
                }
                e = nextCode++;
                h.head[e] = hd;
                lengthOf(e) = static_cast<uint16_t>(len + 1);
                sw += len + 1;
                suffixOf(e) = static_cast<uint8_t>(first);
                prefixOf(e) = static_cast<uint16_t>(prev);
                prev = c;
                prevHead = hd;
                ++len;
                // The checks below, which need the bytes in place, and a
                // refill at or past `stop` end the chain.
                if (kGroups || !isRun || e == growAt || sw > limit) break;
                if (bits.n < kMaxCodeWidth) {
                    if (__builtin_expect(in >= stop, 0)) break;
                    bits.Refill(in);
                }
                c = bits.Take(width, kCodeMasks.mask[width]);
                if (c != nextCode) {
                    LzwFillChunks(chainStart, first, static_cast<std::size_t>(sw - chainStart));
                    goto general;
                }
            }
            if (isRun) LzwFillChunks(chainStart, first, static_cast<std::size_t>(sw - chainStart));
            goto checks;
        }
        if constexpr (!kGroups) {
            // And where they turn rare again (none in the last
            // kShortSpell codes), it goes back.
            if (nextCode - lastLong >= kShortSpell) {
                h.inGroups = true;
                exit = sw > limit ? FastExit::kDeliver : FastExit::kAgain;
                break;
            }
        }
        // The common cases in a loop of their own, so that their few values
        // keep their registers: codes whose strings have one to six bytes
        // (so that the heads of the new entries hold their whole strings
        // too), below nextCode or equal to it. Anything else goes on below
        // with the code in hand. The loop runs a budget of codes that can
        // reach neither the width change, nor the delivery limit (each
        // stores at most eight bytes), nor a refill at or past `stop` (a
        // refill comes before a code that needs it, and the budget counts
        // 16 bits a code), so none of that is checked in it; the checks
        // follow the budget's last entry. The width is a constant of each
        // copy of the loop.
        {
            const std::ptrdiff_t inputBits =
                static_cast<std::ptrdiff_t>(bits.n) + 8 * (stop - in);  // what refills before `stop` can hold
            std::ptrdiff_t budget = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(growAt) + 1 - nextCode,
                                                             (limit - sw) >> 3);
            budget = std::min<std::ptrdiff_t>(budget, inputBits >> 4);
            if (__builtin_expect(budget <= 0, 0)) {
                c = bits.Take(width, kCodeMasks.mask[width]);
                goto general;
            }
            const uint32_t stopAt = nextCode + static_cast<uint32_t>(budget);
            // True with a code in hand for the steps below, false when the
            // budget is spent.
            auto shortCodes = [&](auto widthConstant) RIVUROV_INLINE_LAMBDA -> bool {
                constexpr int w = decltype(widthConstant)::value;
                for (;;) {
                    if (__builtin_expect(bits.n < (w != 0 ? w : width), 0)) bits.Refill(in);
                    if constexpr (w != 0) {
                        c = bits.template TakeFixed<w>();
                    } else {
                        c = bits.Take(width, kCodeMasks.mask[width]);
                    }
                    const uint32_t pl = LzwHeadLength(prevHead);
                    uint32_t len, b;
                    uint64_t ch;
                    if (__builtin_expect(c < nextCode, 1)) {
                        ch = h.head[c];
                        LzwStoreHead(sw, ch);
                        len = LzwHeadLength(ch);
                        if (__builtin_expect(len - 1 >= kHeadBytes - 1, 0)) return true;
                        b = LzwHeadFirst(ch);
                    } else {
                        // The previous string followed by its own first byte.
                        if (c != nextCode || pl >= kHeadBytes - 1) return true;
                        b = LzwHeadFirst(prevHead);
                        ch = LzwExtendShortHead(prevHead, pl, b);
                        LzwStoreHead(sw, ch);
                        len = pl + 1;
                    }
                    const uint32_t entry = nextCode++;
                    h.head[entry] = LzwExtendShortHead(prevHead, pl, b);
                    lengthOf(entry) = static_cast<uint16_t>(pl + 1);
                    sw += len;
                    suffixOf(entry) = static_cast<uint8_t>(b);
                    prefixOf(entry) = static_cast<uint16_t>(prev);
                    prev = c;
                    prevHead = ch;
                    if (__builtin_expect(nextCode == stopAt, 0)) return false;
                }
            };
            // The width as a constant of each copy of the steps.
            auto byWidth = [&](auto &&steps) RIVUROV_INLINE_LAMBDA -> bool {
                switch (width) {
                    case 9: return steps(std::integral_constant<int, 9>{});
                    case 10: return steps(std::integral_constant<int, 10>{});
                    case 11: return steps(std::integral_constant<int, 11>{});
                    case 12: return steps(std::integral_constant<int, 12>{});
                    default: return steps(std::integral_constant<int, 0>{});
                }
            };
            const uint32_t codesBefore = nextCode;
            bool inHand;
            if constexpr (kGroups) {
                // The same in the copy of the loop for runs of short
                // strings, with most codes in groups. Its steps are spelled
                // out once more, and defined only in this copy: shared by
                // both copies, or merely defined in the other one, they
                // cost the copy for long strings 2 to 4% more instructions
                // (its locals are taken by reference).
                auto shortCodesInGroups = [&](auto widthConstant) RIVUROV_INLINE_LAMBDA -> bool {
                    constexpr int w = decltype(widthConstant)::value;
                    // The previous string's length, carried from step to
                    // step.
                    uint32_t pl = LzwHeadLength(prevHead);
                    // One code, taken as a full-width index (no copy is
                    // needed to address the tables): true, with the code in
                    // c, where it leaves the loop.
                    auto step = [&](std::size_t code) RIVUROV_INLINE_LAMBDA -> bool {
                        uint32_t len, b;
                        uint64_t ch;
                        if (__builtin_expect(code < nextCode, 1)) {
                            ch = h.head[code];
                            LzwStoreHead(sw, ch);
                            len = LzwHeadLength(ch);
                            if (__builtin_expect(len - 1 >= kHeadBytes - 1, 0)) {
                                c = static_cast<uint32_t>(code);
                                return true;
                            }
                            b = LzwHeadFirst(ch);
                        } else {
                            // The previous string followed by its own first byte.
                            if (code != nextCode || pl >= kHeadBytes - 1) {
                                c = static_cast<uint32_t>(code);
                                return true;
                            }
                            b = LzwHeadFirst(prevHead);
                            ch = LzwExtendShortHead(prevHead, pl, b);
                            LzwStoreHead(sw, ch);
                            len = pl + 1;
                        }
                        const uint32_t entry = nextCode++;
                        h.head[entry] = LzwExtendShortHead(prevHead, pl, b);
                        lengthOf(entry) = static_cast<uint16_t>(pl + 1);
                        sw += len;
                        suffixOf(entry) = static_cast<uint8_t>(LzwHeadFirst(ch));  // b, from the word in hand
                        prefixOf(entry) = static_cast<uint16_t>(prev);
                        prev = static_cast<uint32_t>(code);
                        prevHead = ch;
                        pl = len;
                        return false;
                    };
                    // The next code from the accumulator.
                    auto one = [&]() RIVUROV_INLINE_LAMBDA -> bool {
                        if (__builtin_expect(bits.n < (w != 0 ? w : width), 0)) bits.Refill(in);
                        if constexpr (w != 0) {
                            c = bits.template TakeFixed<w>();
                        } else {
                            c = bits.Take(width, kCodeMasks.mask[width]);
                        }
                        return step(c);
                    };
                    if constexpr (w != 0) {
                        // Codes in groups of as many as one word read from
                        // the input holds, each group read by its place in
                        // the input (`pos` bits from inStart), so that no
                        // code tests the bits left. Within the budget no
                        // word reaches past `stop`, as its 16 bits a code
                        // are more than a code takes. Bits still held from
                        // before inStart go first, a code at a time.
                        constexpr uint32_t kGroup = 56 / w;
                        while (8 * (in - inStart) < bits.n && stopAt - nextCode > kGroup) {
                            if (one()) return true;
                        }
                        if (stopAt - nextCode >= kGroup && 8 * (in - inStart) >= bits.n) {
                            uint32_t pos = static_cast<uint32_t>(8 * (in - inStart) - bits.n);
                            bool leave = false;
                            do {
                                const uint64_t word = Reader::Accumulator::WordAt(inStart, pos);
                                leave = LzwAnyOf<kGroup>([&](auto index) RIVUROV_INLINE_LAMBDA {
                                    constexpr int kBefore = w * static_cast<int>(decltype(index)::value);
                                    if (!step(Reader::Accumulator::template CodeOf<w, kBefore>(word))) return false;
                                    pos += kBefore + w;
                                    return true;
                                });
                                if (leave) break;
                                pos += w * kGroup;
                            } while (stopAt - nextCode >= kGroup);
                            // Back to the accumulator: the byte at pos, its
                            // first pos % 8 bits taken, is all it holds.
                            in = inStart + (pos >> 3);
                            if ((pos & 7) != 0) {
                                bits = typename Reader::Accumulator(*in, static_cast<int32_t>(pos & 7));
                                ++in;
                            } else {
                                bits = typename Reader::Accumulator(0, 8);
                            }
                            if (leave) return true;
                        }
                        if (nextCode == stopAt) return false;
                    }
                    for (;;) {
                        if (one()) return true;
                        if (__builtin_expect(nextCode == stopAt, 0)) return false;
                    }
                };
                inHand = byWidth(shortCodesInGroups);
            } else {
                inHand = byWidth(shortCodes);
            }
            if (nextCode != codesBefore) prevHere = true;
            if (!inHand) {
                e = nextCode - 1;
                goto checks;
            }
        }
    general:
        begin = sw;
        entryRun = false;
        if (__builtin_expect(c < nextCode, 1)) {
            hd = h.head[c];
            LzwStoreHead(sw, hd);
            uint32_t len = LzwHeadLength(hd);
            if (__builtin_expect(len - 1 >= kHeadBytes, 0)) {
                if (len == 0) goto inHand;  // the clear or end code
                // A long string: one byte repeated, copied from where it
                // was decoded in this call, or spelled out along its chain.
                len = lengthOf(c);
                const bool placed = static_cast<int32_t>(c) >= h.validFrom;  // where[c] says where
                const uint8_t *src = nullptr;
                uint32_t phase = 0;
                bool inRow = false;
                const uint8_t *undone = nullptr;
                if (h.run[c] != 0) {
                    LzwFillChunks(sw, LzwHeadFirst(hd), len);
                } else if (placed && (src = sourceAt(h.where[c], len)) != nullptr) {
                    LzwCopyChunks(sw, src, len);
                } else if (placed && (undone = undoneAt(h.where[c], len, phase, inRow)) != nullptr) {
                    if (inRow) {
                        LzwCopyDifferencesInRow(sw, undone, len, pixelBytes);
                    } else {
                        LzwCopyDifferences(sw, undone, len, pixelBytes, rowBytes, phase);
                    }
                } else {
                    // Past the bytes its head stored.
                    LzwWalkChain(&suffixOf(0), &prefixOf(0), sw + len, c, len - kHeadBytes);
                }
            }
            sw += len;
            first = LzwHeadFirst(hd);
        } else if (c == nextCode) {
            // The previous string followed by its own first byte.
            first = LzwHeadFirst(prevHead);
            const uint32_t pl = LzwHeadLength(prevHead);
            if (__builtin_expect(pl < kHeadBytes, 1)) {
                hd = LzwExtendShortHead(prevHead, pl, first);
                LzwStoreHead(sw, hd);
                sw += pl + 1;
            } else {
                const uint32_t prevLen = lengthOf(prev);
                entryRun = h.IsRun(prev, prevHead);
                if (entryRun) {
                    LzwFillChunks(sw, first, prevLen);
                } else if (prevHere) {
                    LzwCopyChunks(sw, begin - prevLen, prevLen);
                } else if (const uint8_t *src = sourceAt(positionOf(begin) - prevLen, prevLen)) {
                    LzwCopyChunks(sw, src, prevLen);
                } else {
                    LzwStoreHead(sw, prevHead);
                    LzwWalkChain(&suffixOf(0), &prefixOf(0), sw + prevLen, prev, prevLen - kHeadBytes);
                }
                sw[prevLen] = static_cast<uint8_t>(first);
                sw += prevLen + 1;
                hd = kGroups ? LzwExtendHead(prevHead, first) : LzwExtendLongHead(prevHead, pl);
            }
        } else {
            goto inHand;
        }
        // Add (prev, first byte of this string): its string begins where
        // the previous string begins; only long strings need that place.
        e = nextCode++;
        suffixOf(e) = static_cast<uint8_t>(first);
        prefixOf(e) = static_cast<uint16_t>(prev);
        {
            const uint32_t pl = LzwHeadLength(prevHead);
            if (__builtin_expect(pl < kHeadBytes, 1)) {
                h.head[e] = LzwExtendShortHead(prevHead, pl, first);
                lengthOf(e) = static_cast<uint16_t>(pl + 1);
            } else {
                const uint32_t prevLen = lengthOf(prev);
                h.head[e] = kGroups ? LzwExtendHead(prevHead, first) : LzwExtendLongHead(prevHead, pl);
                // Marked a run where its prefix is a marked run and its
                // last byte is that byte too, so that it is filled, not
                // copied: a copy would read bytes stored just before, and
                // wait for those stores. (Worked out without branches, as
                // whether the bytes match is anybody's guess; a prefix of
                // seven bytes has no mark and counts as none.)
                const uint32_t sameByte = first == LzwHeadFirst(prevHead);
                const uint32_t marked = pl > kHeadBytes;
                h.run[e] = static_cast<uint8_t>(static_cast<uint32_t>(entryRun) | (sameByte & marked & h.run[prev]));
                lengthOf(e) = static_cast<uint16_t>(prevLen + 1);
                h.where[e] = positionOf(begin) - prevLen;
            }
        }
        prev = c;
        prevHead = hd;
        prevHere = true;
    checks:
        if (__builtin_expect(e == growAt, 0)) {
            if (nextCode == static_cast<uint32_t>(kTableEntries)) break;
            ++width;
            widthLimit <<= 1;
            growAt = checkpoint();
        }
        if (__builtin_expect(sw > limit, 0)) {
            if (direct) {
                // The delivery due now finds every staged byte in place
                // already, and room for them: all it does is move the
                // record, as it would (outNext past them, the staging
                // buffer empty, the byte at stageWrite moved to its start).
                // The run goes on while the output still has room for the
                // longest string.
                uint8_t *const staged = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(sw) - shift);
                const std::size_t n = static_cast<std::size_t>(staged - d.stageRead);
                if (d.outLeft - n > longest) {
                    *d.stageStart = *staged;
                    d.outNext += n;
                    d.outLeft -= static_cast<uint32_t>(n);
                    d.stageRead = d.stageStart;
                    d.stageWrite = d.stageStart;
                    d.directEnd = d.stageStart;
                    shift = reinterpret_cast<uintptr_t>(sw) - reinterpret_cast<uintptr_t>(d.stageStart);
                    limit = std::min(shifted(d.stageLimit), d.outNext + (d.outLeft - longest));
                    goto refill;
                }
            }
            exit = FastExit::kDeliver;
            break;
        }
    refill:
        if (bits.n < kMaxCodeWidth) {
            // One refill holds four codes of the widest width. Near the end
            // of the input the bytes come one at a time, all but the last:
            // no code read here ends in it, so the end-of-stream tests,
            // which look at codes that end the input, stay with the
            // careful steps.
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
    // The stage policy sees the run's strings at once, in stream order.
    Stage::AfterString(st, runStart, sw);
    bits.Finish(in, inStart, d.inByte, d.bitCount);
    d.inNext = in;
    d.inLeft -= static_cast<uint32_t>(in - inStart);
    d.stageWrite = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(sw) - shift);
    if (direct) d.directEnd = d.stageWrite;
    {
        const std::size_t codes = nextCode - entryAtStart;
        // (A few codes that wrote many bytes say as much as many codes.)
        const std::size_t bytes = static_cast<std::size_t>(sw - runStart);
        if (codes >= 16 || bytes >= 8 * 16) h.longStrings = bytes >= 8 * codes;
    }
    d.nextCode = static_cast<int32_t>(nextCode);
    h.headUpTo = static_cast<int32_t>(nextCode);
    d.codeWidth = width;
    d.widthLimit = widthLimit;
    d.prevCode = static_cast<int32_t>(prev);
    if (nextCode != entryAtStart) {
        // The previous string's first byte; the current code, unless one is
        // in hand, is the last one decoded.
        d.firstChar = static_cast<uint8_t>(LzwHeadFirst(h.head[prev]));
        if (exit != FastExit::kCodeInHand) cur = static_cast<int32_t>(prev);
    }
    if (exit == FastExit::kCareful && sw > limit) exit = FastExit::kDeliver;
    return exit;
}

}  // namespace rivurov

#endif
