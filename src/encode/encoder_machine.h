// The one encoder state machine. Per symbol it does one table search; only
// when the search fails does it write the code of the string matched so far
// and add that string extended by the symbol. A clear code is written first
// and whenever the table is full. `state` says what the next call does
// first: 1 write the clear code, 2 take the next symbol, 3 finish a clear
// code, 5 finish a string code and then add its entry.
//
// Points of variation: the code writer (bit order) and the symbol source
// (whole bytes, or samples packed several to a byte).
#ifndef RIVUROV_ENCODER_MACHINE_H
#define RIVUROV_ENCODER_MACHINE_H

#include <algorithm>
#include <type_traits>

#include "encoder_table.h"

namespace rivurov {

// A symbol source is loaded from the working copy with the machine's
// registers and stored back with them; Next takes one symbol, or says that
// the input is used up.

// One symbol per input byte.
struct ByteSymbols {
    static constexpr bool kWholeBytes = true;
    explicit ByteSymbols(const KelLzwRecord *) {}
    void StoreTo(KelLzwRecord *) const {}
    RIVUROV_INLINE bool Next(EncodeContext &e, uint32_t &b) {
        if (e.inLeft == 0) return false;
        b = *e.inNext++;
        --e.inLeft;
        return true;
    }

    // The same on plain locals, for the fast loop.
    struct Cursor {
        const uint8_t *p;
        const uint8_t *end;
        RIVUROV_INLINE Cursor(const EncodeContext &e, const ByteSymbols &) : p(e.inNext), end(e.inNext + e.inLeft) {}
        RIVUROV_INLINE bool Next(uint32_t &b) {
            if (p == end) return false;
            b = *p++;
            return true;
        }
        RIVUROV_INLINE void StoreTo(EncodeContext &e, ByteSymbols &) const {
            e.inLeft -= static_cast<uint32_t>(p - e.inNext);
            e.inNext = p;
        }
    };
};

// Samples of 1, 2 or 4 bits packed into the input bytes, the first sample of
// a byte in its top bits. samplesPerPixel holds the bit position of the next
// sample in the byte at inNext (8: that byte is used up); inNext and inLeft
// move only when a sample from the next byte is wanted, so the byte being
// taken apart stays counted in inLeft. With rowPixels set, a row of that
// many samples ends its last byte: the next sample starts a new byte.
struct PackedSymbols {
    static constexpr bool kWholeBytes = false;
    uint32_t bits;
    uint32_t mask;
    uint32_t position;
    uint32_t pixelCount;
    uint32_t rowPixels;

    explicit PackedSymbols(const KelLzwRecord *r)
        : bits(r->bitsPerSample), mask((uint32_t{1} << r->bitsPerSample) - 1), position(r->samplesPerPixel),
          pixelCount(r->pixelCount), rowPixels(r->rowPixels) {}

    void StoreTo(KelLzwRecord *r) const {
        r->samplesPerPixel = position;
        r->pixelCount = static_cast<uint16_t>(pixelCount);
    }

    RIVUROV_INLINE bool Next(EncodeContext &e, uint32_t &b) {
        // A position past the byte (8, or more in a record written by hand)
        // moves to the next byte; none is skipped when no input is left.
        if (position >= 8) {
            if (e.inLeft != 0) {
                ++e.inNext;
                --e.inLeft;
            }
            position = 0;
        }
        if (e.inLeft == 0) return false;
        b = (static_cast<uint32_t>(*e.inNext) >> ((8 - position - bits) & 7)) & mask;
        pixelCount = (pixelCount + 1) & 0xFFFF;
        position += bits;
        if (rowPixels != 0 && pixelCount == rowPixels) {
            position = 8;
            pixelCount = 0;
        }
        return true;
    }

    // The same on plain locals, for the fast loop.
    struct Cursor {
        const uint8_t *p;
        uint32_t left;
        uint32_t position, pixelCount;
        const uint32_t rowPixels, bits, mask;
        const uint32_t rowEnd;  // rowPixels, or a count never reached without rows
        RIVUROV_INLINE Cursor(const EncodeContext &e, const PackedSymbols &s)
            : p(e.inNext), left(e.inLeft), position(s.position), pixelCount(s.pixelCount), rowPixels(s.rowPixels),
              bits(s.bits), mask(s.mask), rowEnd(s.rowPixels != 0 ? s.rowPixels : 0x10000) {}
        // The next sample of `w` bits, masked by `m` (2^w - 1). The row end
        // is rowEnd, which a count without rows never reaches.
        RIVUROV_INLINE bool Take(uint32_t &b, uint32_t w, uint32_t m) {
            if (position >= 8) {
                if (left != 0) {
                    ++p;
                    --left;
                }
                position = 0;
            }
            if (left == 0) return false;
            b = (static_cast<uint32_t>(*p) >> ((8 - position - w) & 7)) & m;
            pixelCount = (pixelCount + 1) & 0xFFFF;
            position += w;
            if (pixelCount == rowEnd) {
                position = 8;
                pixelCount = 0;
            }
            return true;
        }
        // Next for a depth known in advance.
        template <uint32_t kBits>
        RIVUROV_INLINE bool NextAt(uint32_t &b) {
            return Take(b, kBits, (1u << kBits) - 1);
        }
        RIVUROV_INLINE bool Next(uint32_t &b) { return Take(b, bits, mask); }
        RIVUROV_INLINE void StoreTo(EncodeContext &e, PackedSymbols &s) const {
            e.inNext = p;
            e.inLeft = left;
            s.position = position;
            s.pixelCount = pixelCount;
        }
    };
};

// The table's first entry after a reset.
RIVUROV_INLINE uint32_t FirstEntry(const EncodeContext &e) { return static_cast<uint32_t>(e.clearCode) + 2; }

// Fast loop over the symbols while the output has room and the table is
// not full: one search per symbol (the newest child of the list, then the
// index when it is live, otherwise the rest of the list); a code write and
// an insertion when the search fails. Whole output bytes gather in a
// 64-bit accumulator and go out four at a time; the loop writes a code
// only while at least eight bytes of room are left for what the
// accumulator holds and that code, so no write can stop, and it leaves a
// full table to the careful steps, which answer it with the clear code.
// Works on plain locals and stores them back, the bits still held going
// out as whole bytes and bitBuffer. The table's five arrays are reached
// through `Tables` (one base pointer when the block is laid out as set-up
// carves it). The length of the string matched so far is kept in a
// register: a root has length 1 and every match adds one.
//
// With kTaken (long strings of bytes, or 4-bit samples walking their
// lists) the loop also keeps, on its stack, the child each string went on
// to when it was last matched, and looks at that one first: in repeated
// rows and runs the string mostly goes on as it did last time, which need
// not be its newest child. It starts as the newest child of every entry
// and is kept only for this run of the loop; the table's lists are not
// touched by it.
template <class Writer, class Symbols, uint32_t kBits, bool kIndexed, bool kHeadFirst, class Tables,
          bool kWide = false, bool kTaken = false, bool kNarrow = false>
RIVUROV_NOINLINE void LzwEncodeFastAt(EncodeContext &e, Symbols &symbols, LzwSearchIndex &index) {
    constexpr bool kDirect = kIndexed && (kBits == 1 || kBits == 2);
    constexpr uint32_t kNone = LZW_NO_CODE;
    typename Symbols::Cursor src(e, symbols);
    uint8_t *out = e.outNext;
    uint8_t *const outStop = e.outEnd - std::min<std::ptrdiff_t>(e.outEnd - e.outNext, 8);
    uint64_t acc = Writer::AccumulatorFromBuffer(e.bitBuffer, e.bitCount);
    int bits = e.bitCount;
    uint32_t prev = static_cast<uint32_t>(e.prevCode);
    uint32_t nextCode = static_cast<uint32_t>(e.nextCode);
    int32_t width = e.codeWidth;
    int32_t widthLimit = e.widthLimit;
    const int32_t earlyChange = e.earlyChange;
    // The entry whose addition widens the codes next (the width rule of
    // LzwGrowWidth, looked at once per width instead of once per entry).
    const auto growEntry = [&]() -> uint32_t {
        return widthLimit < kTableEntries - 1 ? static_cast<uint32_t>(widthLimit - earlyChange) : ~0u;
    };
    uint32_t growAt = growEntry();
    const Tables tab(e);
    uint32_t len = 0;  // the length of prev while prev is a code

    // The string prev followed by b. Through the hashed index, with
    // kHeadFirst the two newest children of prev first: in long matches, as in
    // runs and repeats, it is usually the one and cheaper to reach than the
    // index; elsewhere it seldom is, and looking costs more than it saves.
    // `hole` is where the index puts the string when it is added. Without
    // the index: the child list of prev, newest first. The direct table
    // answers at once.
    static_assert(!kTaken || (kHeadFirst && Symbols::kWholeBytes) || (!kIndexed && !Symbols::kWholeBytes),
                  "taken children: long strings of bytes, or packed samples walking their lists");
    uint32_t missedGuesses = 0;
    uint16_t lastTaken[kTaken ? kTableEntries : 1];  // for codes below nextCode: a child, or none
    if constexpr (kTaken) {
        for (uint32_t i = 0; i < nextCode; ++i) lastTaken[i] = tab.FirstChild(i);
    }
    auto search = [&](uint32_t b, uint32_t &hole) RIVUROV_INLINE_LAMBDA -> uint32_t {
        if constexpr (kDirect) {
            (void)hole;
            return index.template FindDirect<kBits * 2>(prev, b);
        } else if constexpr (kIndexed) {
            if constexpr (kTaken) {
                const uint32_t t = lastTaken[prev];
                if (__builtin_expect(t != kNone, 1) && __builtin_expect(tab.Suffix(t) == b, 1)) return t;
            }
            if constexpr (kHeadFirst) {
                uint32_t c = tab.FirstChild(prev);
                if (__builtin_expect(c != kNone, 1)) {
                    if (__builtin_expect(tab.Suffix(c) == b, 1)) return c;
                    c = tab.NextSibling(c);
                    if (c != kNone && tab.Suffix(c) == b) return c;
                }
            }
            uint32_t found;
            if constexpr (kNarrow) {
                found = index.FindNarrow(tab, prev, b, hole);
            } else if constexpr (kWide) {
                found = index.FindWide(prev, b, hole);
            } else {
                found = index.Find(prev, b, hole);
            }
            // A match that the children looked at first missed.
            if constexpr (kHeadFirst) missedGuesses += found != kNone;
            return found;
        } else {
            (void)hole;
            if constexpr (kTaken) {
                const uint32_t t = lastTaken[prev];
                if (__builtin_expect(t != kNone, 1) && __builtin_expect(tab.Suffix(t) == b, 1)) return t;
            }
            uint32_t c = tab.FirstChild(prev);
            while (c != kNone && tab.Suffix(c) != b) c = tab.NextSibling(c);
            // A match that the child taken last missed.
            if constexpr (kTaken) missedGuesses += c != kNone;
            return c;
        }
    };
    // A failed search: write prev, add prev followed by b.
    auto add = [&](uint32_t b, uint32_t hole) RIVUROV_INLINE_LAMBDA {
        Writer::Put(acc, bits, out, prev, width);
        const uint32_t n = nextCode++;
        const uint32_t head = tab.FirstChild(prev);
        tab.FirstChild(n) = LZW_NO_CODE;
        if constexpr (kTaken) lastTaken[n] = LZW_NO_CODE;
        tab.NextSibling(n) = static_cast<uint16_t>(head);
        tab.FirstChild(prev) = static_cast<uint16_t>(n);
        tab.Suffix(n) = static_cast<uint8_t>(b);
        tab.Prefix(n) = static_cast<uint16_t>(prev);
        tab.Length(n) = static_cast<uint16_t>(len + 1);
        if constexpr (kDirect) {
            index.child[prev * (kBits * 2) + b] = static_cast<uint16_t>(n);
        } else if constexpr (kNarrow) {
            index.code[hole] = static_cast<uint16_t>(n);  // where the search left off
        } else if constexpr (kIndexed) {
            index.slot[hole] = (prev << 8 | b) << 12 | n;  // where the search left off
        } else {
            (void)hole;
        }
        if (n == growAt) {
            ++width;
            widthLimit <<= 1;
            growAt = growEntry();
        }
        prev = b;
        len = 1;
    };
    // The loop writes at most index.spanCodes codes, and none at a full table.
    const uint32_t firstCode = nextCode;
    const uint32_t spanEnd = std::min<uint32_t>(nextCode + index.spanCodes, kTableEntries);
    const auto roomFor = [&]() { return out < outStop && nextCode < spanEnd; };

    if constexpr (Symbols::kWholeBytes) {
        // Bytes: the room is looked at only when a code is due, and the
        // table's room only when an entry is added: a full table lowers the
        // output's stop to where the output is, so that the next failed
        // search leaves the loop. The string matched so far began where the
        // byte after the last code was taken (`begin`, an address as a
        // number), so its length follows from where the input is and a
        // match costs nothing to count.
        const uint8_t *in = src.p;
        const uint8_t *const inStop = src.end;
        uint8_t *stop = nextCode < spanEnd ? outStop : out;
        if (prev == kNone && in != inStop) prev = *in++;
        uintptr_t begin = 0;
        if (in != inStop) begin = reinterpret_cast<uintptr_t>(in) - tab.Length(prev);
        while (in != inStop) {
            const uint32_t b = *in++;
            uint32_t hole = 0;
            if constexpr (kNarrow && !kHeadFirst && !kTaken) {
                // The narrow search written out, so that a hit goes on to
                // the next byte straight from the probe.
                // The home slot first, straight on to the next byte when
                // it holds the string; the slots after it in a loop.
                uint32_t i = LzwSearchIndex::HomeNarrow(prev, b);
                uint32_t c = index.code[i];
                if (__builtin_expect(c != 0, 1) && tab.Prefix(c) == prev && tab.Suffix(c) == b) {
                    prev = c;
                    continue;
                }
                bool hit = false;
                while (c != 0) {
                    i = (i + 1) & (LzwSearchIndex::kNarrowSlots - 1);
                    c = index.code[i];
                    if (c != 0 && ((tab.Prefix(c) ^ prev) | (tab.Suffix(c) ^ b)) == 0) {
                        hit = true;
                        break;
                    }
                }
                if (hit) {
                    prev = c;
                    continue;
                }
                hole = i;
            } else {
                const uint32_t c = search(b, hole);
                if (__builtin_expect(c != kNone, kHeadFirst)) {
                    if constexpr (kTaken) lastTaken[prev] = static_cast<uint16_t>(c);
                    prev = c;
                    continue;
                }
            }
            if (out >= stop) {
                --in;  // not taken after all: the careful steps write this code
                break;
            }
            len = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in) - 1 - begin);
            add(b, hole);
            begin = reinterpret_cast<uintptr_t>(in) - 1;
            if (nextCode == spanEnd) stop = out;  // a full table, or the span's codes written
        }
        index.Measure(static_cast<uint32_t>(in - src.p), nextCode - firstCode, missedGuesses, firstCode == FirstEntry(e));
        src.p = in;
    } else {
        // Packed samples: taking one moves the bit position, so the room is
        // looked at before every sample. kBits is the depth (0: any).
        uint32_t b;
        auto next = [&]() RIVUROV_INLINE_LAMBDA {
            if constexpr (kBits == 0) {
                return src.Next(b);
            } else {
                return src.template NextAt<kBits>(b);
            }
        };
        if (prev == kNone && roomFor() && next()) prev = b;
        // A search that found c: the string matched so far goes on with it.
        auto match = [&](uint32_t c) RIVUROV_INLINE_LAMBDA {
            if constexpr (kTaken) lastTaken[prev] = static_cast<uint16_t>(c);
            prev = c;
            ++len;
        };
        if constexpr (kBits == 0) {
            if (prev != kNone) {
                len = tab.Length(prev);
                uint32_t taken = 0;
                while (roomFor() && next()) {
                    ++taken;
                    uint32_t hole = 0;
                    const uint32_t c = search(b, hole);
                    if (c != kNone) {
                        match(c);
                        continue;
                    }
                    add(b, hole);
                }
                index.Measure(taken, nextCode - firstCode, missedGuesses, firstCode == FirstEntry(e));
            }
        } else if (prev != kNone) {
            // A known depth: the samples of one byte up to the end of the
            // byte or of the row are taken in an inner loop, and the room is
            // looked at only when a code is due; a sample that finds no room
            // is not taken (the position and count move only past the
            // samples taken), and the careful steps write its code. The
            // steps are those of NextAt, gathered per byte.
            const uint8_t *p = src.p;
            uint32_t left = src.left;
            uint32_t position = src.position;
            uint32_t pixelCount = src.pixelCount;
            const uint32_t rowPixels = src.rowPixels;
            len = tab.Length(prev);
            uint32_t taken = 0;
            for (;;) {
                if (position >= 8) {
                    if (left != 0) {
                        ++p;
                        --left;
                    }
                    position = 0;
                }
                if (left == 0) break;
                // Samples that begin in this byte, and samples to the row's end.
                uint32_t avail = (8 - position + kBits - 1) / kBits;
                if (rowPixels != 0) avail = std::min(avail, ((rowPixels - pixelCount - 1) & 0xFFFF) + 1);
                const uint32_t byte = *p;
                uint32_t i = 0;
                bool full = false;
                for (; i < avail; ++i) {
                    const uint32_t sample = (byte >> ((8 - position - kBits) & 7)) & ((1u << kBits) - 1);
                    uint32_t hole = 0;
                    const uint32_t c = search(sample, hole);
                    if (c != kNone) {
                        match(c);
                    } else if (out < outStop && nextCode < spanEnd) {
                        add(sample, hole);
                    } else {
                        full = true;
                        break;
                    }
                    position += kBits;
                }
                pixelCount = (pixelCount + i) & 0xFFFF;
                taken += i;
                if (full) break;
                if (rowPixels != 0 && pixelCount == rowPixels) {
                    position = 8;
                    pixelCount = 0;
                }
            }
            src.p = p;
            src.left = left;
            src.position = position;
            src.pixelCount = pixelCount;
            index.Measure(taken, nextCode - firstCode, missedGuesses, firstCode == FirstEntry(e));
        }
    }
    Writer::Drain(acc, bits, out);
    src.StoreTo(e, symbols);
    e.outLeft -= static_cast<uint32_t>(out - e.outNext);
    e.outNext = out;
    e.bitBuffer = Writer::BufferFromAccumulator(acc, bits);
    e.bitCount = bits;
    e.prevCode = static_cast<int32_t>(prev);
    e.nextCode = static_cast<int32_t>(nextCode);
    e.codeWidth = width;
    e.widthLimit = widthLimit;
}

// One fast loop for whole bytes, one per packed depth; each with and
// without the index.
template <class Writer, class Symbols, uint32_t kBits, class Tables>
RIVUROV_INLINE void LzwEncodeFastWith(EncodeContext &e, Symbols &symbols, LzwSearchIndex &index) {
    if (!index.live && kBits == 4 && index.headFirst) {
        // 4-bit samples walking their lists while strings are long keep the
        // children taken too.
        LzwEncodeFastAt<Writer, Symbols, kBits, false, false, Tables, false, kBits == 4>(e, symbols, index);
    } else if (!index.live) {
        LzwEncodeFastAt<Writer, Symbols, kBits, false, false, Tables>(e, symbols, index);
    } else if (kBits == 1 || kBits == 2) {
        LzwEncodeFastAt<Writer, Symbols, kBits, true, false, Tables>(e, symbols, index);  // direct
    } else if (index.headFirst) {
        // Bytes keep the children taken (see LzwEncodeFastAt).
        if (Symbols::kWholeBytes && index.narrow) {
            LzwEncodeFastAt<Writer, Symbols, kBits, true, true, Tables, false, Symbols::kWholeBytes,
                            Symbols::kWholeBytes>(e, symbols, index);
        } else {
            LzwEncodeFastAt<Writer, Symbols, kBits, true, true, Tables, false, Symbols::kWholeBytes>(e, symbols, index);
        }
    } else if (index.narrow) {
        LzwEncodeFastAt<Writer, Symbols, kBits, true, false, Tables, false, false, true>(e, symbols, index);
    } else if (kBits == 8 && index.wide) {
        LzwEncodeFastAt<Writer, Symbols, kBits, true, false, Tables, true>(e, symbols, index);
    } else {
        LzwEncodeFastAt<Writer, Symbols, kBits, true, false, Tables>(e, symbols, index);
    }
}

template <class Writer, class Symbols, uint32_t kBits>
RIVUROV_INLINE void LzwEncodeFastFor(EncodeContext &e, Symbols &symbols, LzwSearchIndex &index) {
    if (LzwTableBlock::Fits(e)) {
        LzwEncodeFastWith<Writer, Symbols, kBits, LzwTableBlock>(e, symbols, index);
    } else {
        // A block laid out by hand: the same loop through five pointers.
        LzwEncodeFastWith<Writer, Symbols, kBits, LzwTableArrays>(e, symbols, index);
    }
}

template <class Writer, class Symbols>
RIVUROV_INLINE void LzwEncodeFast(EncodeContext &e, Symbols &symbols, LzwSearchIndex &index) {
    if constexpr (Symbols::kWholeBytes) {
        index.Reform(e);
        LzwEncodeFastFor<Writer, Symbols, 8>(e, symbols, index);
    } else {
        if (symbols.bits >= 3 && symbols.bits <= 8) {
            // Short lists: walked while the strings are long (the index, no
            // longer kept, is dropped); otherwise searched through the
            // index, built from the table when it is not live.
            if (index.headFirst) {
                index.live = false;
            } else if (!index.live) {
                index.Build(e, std::size_t{e.inLeft} * (8 / symbols.bits), 0);
            }
        }
        switch (symbols.bits) {
        case 1: LzwEncodeFastFor<Writer, Symbols, 1>(e, symbols, index); break;
        case 2: LzwEncodeFastFor<Writer, Symbols, 2>(e, symbols, index); break;
        case 4: LzwEncodeFastFor<Writer, Symbols, 4>(e, symbols, index); break;
        default: LzwEncodeFastFor<Writer, Symbols, 0>(e, symbols, index); break;  // any depth
        }
    }
}

template <class Writer, class Symbols>
int32_t LzwEncodeRun(KelLzwRecord *w) {
    EncodeContext e(w);
    Symbols symbols(w);
    LzwSearchIndex index;  // for whole bytes, when the input makes up for building it
    if constexpr (Symbols::kWholeBytes) {
        index.narrowable = true;
        index.Decide(e, true);
        index.Build(e, e.inLeft, 0);
    } else if (symbols.bits == 1 || symbols.bits == 2) {
        // Samples of 1 and 2 bits: a direct table of 2 or 4 children (the
        // codes of 1-bit samples have roots 0 to 3 but children 0 and 1
        // only).
        index.Build(e, std::size_t{e.inLeft} * (8 / symbols.bits), 2 * symbols.bits);
    } else {
        // Wider samples: their lists are at most 2^bits long, 16 for 4-bit
        // samples, and walked while the strings are long; the hashed index
        // is built when they are not (LzwEncodeFast). Walking pays only
        // for strings longer than for bytes, and each change of mind costs
        // a rebuild of the index.
        index.longString = 12;
        index.narrowable = true;
        index.Decide(e, false);
    }
    auto leave = [&](int32_t result) {
        e.StoreTo(w);
        symbols.StoreTo(w);
        return result;
    };
    uint32_t b = 0;

    switch (e.state) {
    case ENC_START:
        if (Writer::Write(e, e.clearCode, true) == LZW_OUTPUT_FULL) {
            e.state = ENC_MID_CLEAR;
            return leave(LZW_OUTPUT_FULL);
        }
        e.state = ENC_RUN;
        break;
    case ENC_RUN:
        break;
    case ENC_MID_CLEAR:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        e.state = ENC_RUN;
        break;
    case ENC_MID_CODE:
        if (Writer::Write(e, e.pendingCode, false) == LZW_OUTPUT_FULL) return leave(LZW_OUTPUT_FULL);
        b = e.inByte;
        e.state = ENC_RUN;
        goto insert;
    default:
        return LZW_ERR_CODE;  // only KelLzwEncodeDone acts on its own states
    }

    for (;;) {
        LzwEncodeFast<Writer>(e, symbols, index);
        if (!symbols.Next(e, b)) return leave(LZW_NEED_INPUT);
        {
            const int32_t found = LzwTableSearch(e, index, b);
            if (found != LZW_NO_CODE) {
                e.prevCode = found;
                continue;
            }
        }
        if (Writer::Write(e, e.prevCode, true) == LZW_OUTPUT_FULL) {
            e.inByte = static_cast<uint8_t>(b);
            e.state = ENC_MID_CODE;
            return leave(LZW_OUTPUT_FULL);
        }
    insert:
        if (e.nextCode < kTableEntries) {
            LzwTableInsert(e, index, b);
        } else {
            // Full table: no entry; the symbol starts the next string.
            e.prevCode = static_cast<int32_t>(b);
            const int32_t r = Writer::Write(e, e.clearCode, true);
            LzwTableReset(e, index);
            if (r == LZW_OUTPUT_FULL) {
                e.state = ENC_MID_CLEAR;
                return leave(LZW_OUTPUT_FULL);
            }
        }
    }
}

}  // namespace rivurov

#endif
