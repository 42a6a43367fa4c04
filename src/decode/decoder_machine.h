// The one decoder state machine, shared by every decode worker.
//
// A worker reads a code, writes its string into the staging buffer (walking
// the prefix chain from the last byte back), adds a table entry, and copies
// staged bytes into the caller's output in batches: once more than 4,096
// bytes are staged, at the end-of-information code, after an invalid code,
// and (TIFF order without predictor) before every return for more input.
//
// The steps, as labels below:
//   A  the stream's first code, which must be a clear code;
//   C  the first code after a clear code (clear again, end, or a root);
//   B  any following code, with the end-of-stream tests;
//   D  delivery before a return for input;
//   E  delivery check after every code; F continue or finish;
//   G  after a delivery that filled the output or followed an invalid code.
// `state` records where the next call resumes:
//   1 -> A fresh, 9 -> A continued, 2 -> B fresh, 3 -> B continued,
//   4 -> C continued, 5 -> E, 6 -> D, 10 and anything else -> finished.
// Every return goes through leave(), which stores the registers back.
//
// Points of variation: the code reader (bit order) and the stage policy,
// which may transform staged strings once they are written (predictor
// undo): a string at a time in the careful steps, a run at a time in the
// fast loop.
#ifndef RIVUROV_DECODER_MACHINE_H
#define RIVUROV_DECODER_MACHINE_H

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "decode_context.h"


namespace rivurov {

RIVUROV_INLINE void LzwResetOutput(DecodeContext &d) {
    d.outNext = d.outStart;
    d.outLeft = static_cast<uint16_t>(d.outEnd - d.outStart);
}

// Copy staged bytes to the output; returns the number copied. When the
// staging buffer empties, the byte at stageWrite moves to stageStart (a
// partly assembled packed byte lives there).
RIVUROV_INLINE std::size_t LzwDeliver(DecodeContext &d) {
    const std::size_t avail = static_cast<std::size_t>(d.stageWrite - d.stageRead);
    const std::size_t n = avail < d.outLeft ? avail : d.outLeft;
    if (n != 0) std::memcpy(d.outNext, d.stageRead, n);
    d.outNext += n;
    if (n == avail) {
        *d.stageStart = *d.stageWrite;
        d.stageRead = d.stageStart;
        d.stageWrite = d.stageStart;
    } else {
        d.stageRead += n;
    }
    d.outLeft -= static_cast<uint32_t>(n);
    return n;
}

// Strings staged as decoded.
struct PlainStage {
    static constexpr bool kPacked = false;
    static constexpr bool kStagedAsDecoded = true;
    struct State {
        explicit State(const KelLzwRecord *) {}
        void StoreTo(KelLzwRecord *) const {}
    };
    static RIVUROV_INLINE void AfterString(State &, uint8_t *, uint8_t *) {}
};

// Write the string of a defined code, `len` bytes ending at `end`, walking
// the prefix chain from its last byte back; returns its first byte. The
// walk is counted by the string's length and stays inside the tables
// whatever they hold, so no table contents can steer it elsewhere.
RIVUROV_INLINE uint8_t LzwWriteChain(const DecodeContext &d, uint8_t *end, int32_t code, std::size_t len) {
    uint8_t *q = end;
    uint8_t *const second = end - len + 1;
    uint32_t c = static_cast<uint32_t>(code);
    while (q != second) {
        *--q = d.suffix[c];
        c = d.prefix[c] & (kTableEntries - 1);
    }
    *--q = static_cast<uint8_t>(c);
    return static_cast<uint8_t>(c);
}

RIVUROV_INLINE uint8_t LzwWriteChain(const uint8_t *suffix, const uint16_t *prefix, uint8_t *end, int32_t code,
                                     std::size_t len) {
    uint8_t *q = end;
    uint8_t *const second = end - len + 1;
    uint32_t c = static_cast<uint32_t>(code);
    while (q != second) {
        *--q = suffix[c];
        c = prefix[c] & (kTableEntries - 1);
    }
    *--q = static_cast<uint8_t>(c);
    return static_cast<uint8_t>(c);
}

// Write the string of a defined code at stageWrite.
RIVUROV_INLINE void LzwExpandString(DecodeContext &d, int32_t code) {
    const std::size_t len = d.length[code];
    uint8_t *const end = d.stageWrite + len;
    d.firstChar = LzwWriteChain(d, end, code, len);
    d.stageWrite = end;
}

// Record entry e as (prefixCode, byte).
RIVUROV_INLINE void LzwSetEntry(const DecodeContext &d, int32_t e, int32_t prefixCode, uint8_t byte) {
    d.suffix[e] = byte;
    d.prefix[e] = static_cast<uint16_t>(prefixCode);
    d.length[e] = static_cast<uint16_t>(d.length[prefixCode] + 1);
}

// Add (prefixCode, byte) as entry nextCode; the caller has checked that the
// table has room.
RIVUROV_INLINE void LzwAddEntry(DecodeContext &d, int32_t prefixCode, uint8_t byte) {
    const int32_t e = d.nextCode++;
    LzwSetEntry(d, e, prefixCode, byte);
    LzwGrowWidth(e, d.earlyChange, d.codeWidth, d.widthLimit);
}

RIVUROV_INLINE void LzwDecoderResetTable(DecodeContext &d) {
    LzwResetCodeSpace(d.clearCode, d.initialWidth, d.nextCode, d.codeWidth, d.widthLimit);
}

// Writers that end on a code one bit narrower than the reader expects,
// right after a width growth: at the end of an input piece, a whole code
// equal to twice the end code, followed only by zero bits, is the end.
// A piece of exactly 8,192 or 32,000 bytes is read without the tests.
template <class Reader>
RIVUROV_INLINE void LzwEndOfStreamTests(const DecodeContext &d, bool haveCode, int32_t &cur) {
    if (d.inNext != d.inEnd) return;
    const int32_t half = d.widthLimit >> 1;
    if (d.nextCode != half - 1 && d.nextCode != half) return;
    const std::ptrdiff_t size = d.inEnd - d.inStart;
    if (size == 8192 || size == 32000) return;
    if (haveCode) {
        if (cur == 2 * d.eoiCode && Reader::RestIsZero(d)) cur = d.eoiCode;
    } else if (d.pendingCode == d.eoiCode && !(d.codeWidth == 10 && d.inByte == 1)) {
        cur = d.eoiCode;
    }
}

enum class FastExit { kCodeInHand, kDeliver, kCareful };

// Copy a string that ends before dst begins, 16 bytes at a time: up to 15
// bytes past its end are read and written. A loop of our own rather than
// memcpy, so that the fast loop makes no call.
RIVUROV_INLINE void LzwCopyChunks(uint8_t *dst, const uint8_t *src, std::size_t len) {
    if (len >= 256) {
        std::memcpy(dst, src, len);  // long ones in the library's widest moves
        return;
    }
    for (std::size_t i = 0; i < len; i += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, src + i, 16);
        std::memcpy(dst + i, chunk, 16);
    }
}

// The head of a string: one word whose eight bytes in memory are the
// string's first seven bytes (0 past a shorter string's end) and its
// length, up to 255 (0 for the clear and end codes, which have no string).
// Stored as it is, it writes a string of up to seven bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndianHost = true;
#else
constexpr bool kBigEndianHost = false;
#endif
constexpr uint32_t kHeadBytes = 7;

constexpr uint64_t LzwHeadByte(uint32_t k) { return uint64_t{1} << (8 * (kBigEndianHost ? 7 - k : k)); }
constexpr uint64_t kHeadLengthOne = LzwHeadByte(7);

RIVUROV_INLINE void LzwStoreHead(uint8_t *p, uint64_t head) { std::memcpy(p, &head, sizeof head); }
RIVUROV_INLINE uint32_t LzwHeadFirst(uint64_t head) {
    return static_cast<uint32_t>(kBigEndianHost ? head >> 56 : head & 0xFF);
}
RIVUROV_INLINE uint32_t LzwHeadLength(uint64_t head) {
    return static_cast<uint32_t>(kBigEndianHost ? head & 0xFF : head >> 56);
}
// A short head (length below 7) extended by one byte.
RIVUROV_INLINE uint64_t LzwExtendShortHead(uint64_t head, uint32_t len, uint32_t byte) {
    return head + (uint64_t{byte} << (8 * (kBigEndianHost ? 7 - len : len))) + kHeadLengthOne;
}
// Any head extended by one byte.
RIVUROV_INLINE uint64_t LzwExtendHead(uint64_t head, uint32_t byte) {
    const uint32_t len = LzwHeadLength(head);
    if (len < kHeadBytes) return LzwExtendShortHead(head, len, byte);
    return len < 255 ? head + kHeadLengthOne : head;
}

// The heads of the 256 byte values as roots.
struct LzwRootHeads {
    uint64_t head[256];
    constexpr LzwRootHeads() : head() {
        for (uint32_t r = 0; r < 256; ++r) head[r] = r * LzwHeadByte(0) + kHeadLengthOne;
    }
};
constexpr LzwRootHeads kRootHeads{};

// Where the strings of table entries were decoded, for copying them instead
// of walking their chains. Positions count the bytes this call delivers, in
// stream order: the first byte staged when the call began is position 0.
// A position below `delivered` is in the caller's output buffer (its bytes
// stay there until the call returns), one at or above it is still staged.
// Entries from `validFrom` up carry a position: where the fast loop wrote
// their string, or kNowhere when the careful steps added them. Only where
// staged and delivered bytes are the decoded bytes themselves (no
// predictor) do positions survive a run of the fast loop; otherwise each
// run starts afresh.
//
// Stages of whole bytes also keep the first eight bytes of every string
// (`head`), so that the common short strings are written with one word
// store and no chain walk: roots once `rootsReady`, entries below
// `headUpTo` (from the first entry after a reset). Everything here lives
// on the stack of one call and is rebuilt from the tables in the next.
struct DecodePositions {
    static constexpr uint32_t kNowhere = 0xFFFFFFFFu;
    uint32_t where[kTableEntries];
    int32_t validFrom;
    uint8_t *outCallStart;

    explicit DecodePositions(const DecodeContext &d) : validFrom(d.nextCode), outCallStart(d.outNext) {}
    void Forget(int32_t entry) { where[entry] = kNowhere; }
};

struct DecodeHeads {
    uint64_t head[kTableEntries];
    int32_t headUpTo = 0;   // entries below it (after a reset) have heads
    bool rootsReady = false;

    // Fill in the heads the fast loop lacks: the roots at the first run of
    // a call, then entries from headUpTo on, in order (an entry's prefix
    // is an earlier code). False, filling nothing, when that would cost
    // more than decoding `avail` input bytes can gain (a code of high
    // compression saves dozens of steps for every one of its bytes).
    bool Prepare(const DecodeContext &d, std::size_t avail) {
        if (d.clearCode < 1 || d.clearCode > 256) return false;  // no code space of ours
        const int32_t firstEntry = d.clearCode + 2;
        if (headUpTo < firstEntry) headUpTo = firstEntry;
        const std::size_t pending = static_cast<std::size_t>(d.nextCode > headUpTo ? d.nextCode - headUpTo : 0) +
                                    (rootsReady ? 0u : static_cast<std::size_t>(d.clearCode));
        if (pending > 64 * avail) return false;
        if (!rootsReady) {
            std::memcpy(head, kRootHeads.head, sizeof(uint64_t) * static_cast<std::size_t>(d.clearCode));
            head[d.clearCode] = 0;
            head[d.clearCode + 1] = 0;
            rootsReady = true;
        }
        for (int32_t e = headUpTo; e < d.nextCode; ++e) {
            head[e] = LzwExtendHead(head[d.prefix[e] & (kTableEntries - 1)], d.suffix[e]);
        }
        if (d.nextCode > headUpTo) headUpTo = d.nextCode;
        return true;
    }
};

// The heads of strings of D-bit pixels: the first K pixels packed into one
// word from its most significant bits, 0 past a shorter string's end. At 1
// bit K is 63 and bit 0 marks a string holding a root value of 2 or 3 (the
// roots of 1-bit samples are 0 to 3), whose upper bit the packer ORs into
// the place before it: such strings go the packer's own way.
template <unsigned D>
struct PackedHeads {
    static constexpr uint32_t kPixels = D == 1 ? 63 : 64 / D;
    static constexpr uint64_t kOddRoot = D == 1 ? 1 : 0;
    uint64_t head[kTableEntries];
    int32_t headUpTo = 0;
    bool rootsReady = false;

    static RIVUROV_INLINE uint32_t First(uint64_t h) { return static_cast<uint32_t>(h >> (64 - D)); }
    // The head of a string of `len` pixels followed by pixel v.
    static RIVUROV_INLINE uint64_t Extend(uint64_t h, uint32_t len, uint32_t v) {
        const uint64_t place = len < kPixels ? uint64_t{v & ((1u << D) - 1)} << ((64 - D * (len + 1)) & 63) : 0;
        return h | place | (v >> D != 0 ? kOddRoot : 0);
    }

    // As DecodeHeads::Prepare.
    bool Prepare(const DecodeContext &d, std::size_t avail) {
        if (d.clearCode < 1 || d.clearCode > 256) return false;
        const int32_t firstEntry = d.clearCode + 2;
        if (headUpTo < firstEntry) headUpTo = firstEntry;
        const std::size_t pending = static_cast<std::size_t>(d.nextCode > headUpTo ? d.nextCode - headUpTo : 0) +
                                    (rootsReady ? 0u : static_cast<std::size_t>(d.clearCode));
        if (pending > 64 * avail) return false;
        if (!rootsReady) {
            for (int32_t r = 0; r < d.clearCode; ++r) head[r] = Extend(0, 0, static_cast<uint32_t>(r));
            rootsReady = true;
        }
        for (int32_t e = headUpTo; e < d.nextCode; ++e) {
            const uint32_t p = d.prefix[e] & (kTableEntries - 1);
            head[e] = Extend(head[p], d.length[p], d.suffix[e]);
        }
        if (d.nextCode > headUpTo) headUpTo = d.nextCode;
        return true;
    }
};

template <class Stage, bool = Stage::kPacked>
struct HeadsOf {
    using Type = DecodeHeads;
};
template <class Stage>
struct HeadsOf<Stage, true> {
    using Type = PackedHeads<Stage::kDepth>;
};

template <class Stage>
struct DecodeHistory : DecodePositions, HeadsOf<Stage>::Type {
    explicit DecodeHistory(const DecodeContext &d) : DecodePositions(d) {}
    void Reset(int32_t firstEntry) {
        validFrom = firstEntry;
        this->headUpTo = firstEntry;
    }
};

// 2^w - 1 for the code widths.
struct LzwCodeMasks {
    uint64_t mask[kMaxCodeWidth + 1];
    constexpr LzwCodeMasks() : mask() {
        for (int w = 0; w <= kMaxCodeWidth; ++w) mask[w] = (uint64_t{1} << w) - 1;
    }
};
constexpr LzwCodeMasks kCodeMasks{};

// The three string tables at the offsets the set-up gives them, so that
// the fast loop reaches them from one base.
inline bool LzwTablesCarvedAsUsual(const DecodeContext &d) {
    const uint8_t *const base = reinterpret_cast<const uint8_t *>(d.prefix);
    return d.suffix == base + kDecoderLayout.suffix &&
           reinterpret_cast<const uint8_t *>(d.length) == base + kDecoderLayout.length;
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
// fifteen bytes past stageWrite, where nothing staged lives.
template <class Reader, class Stage>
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
    uint8_t *sw = d.stageWrite;
    uint8_t *const limit = d.stageLimit;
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
    if constexpr (!Stage::kStagedAsDecoded) h.validFrom = static_cast<int32_t>(nextCode);
    const uintptr_t virtualBase = reinterpret_cast<uintptr_t>(d.stageRead) -
                                  static_cast<uintptr_t>(d.outNext - h.outCallStart);
    const uint32_t validStart =
        Stage::kStagedAsDecoded ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(runStart) - virtualBase);
    auto positionOf = [virtualBase](const uint8_t *p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - virtualBase);
    };
    // Where the `len` bytes from position `pos` can be copied from, 16 at a
    // time, or null. A position before the call (or the run) wraps around
    // to a large value.
    auto sourceAt = [&](uint32_t pos, std::size_t len) -> const uint8_t * {
        if (pos - validStart >= 0x80000000u) return nullptr;
        const std::size_t delivered = static_cast<std::size_t>(d.outNext - h.outCallStart);
        if (pos >= delivered) return d.stageRead + (pos - delivered);
        // In the output, where its last chunk may reach past outNext but
        // not past outEnd.
        if (pos + len <= delivered && h.outCallStart + pos + len + 15 <= d.outEnd) return h.outCallStart + pos;
        return nullptr;
    };
    FastExit exit = FastExit::kCareful;
    uint32_t c = 0;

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
        uint64_t hd;
        uint32_t first;
        uint32_t e;
        c = bits.Take(width, kCodeMasks.mask[width]);
        begin = sw;
        if (__builtin_expect(c < nextCode, 1)) {
            hd = h.head[c];
            LzwStoreHead(sw, hd);
            uint32_t len = LzwHeadLength(hd);
            if (__builtin_expect(len - 1 >= kHeadBytes, 0)) {
                if (len == 0) goto inHand;  // the clear or end code
                // A long string: copied from where it was decoded in this
                // call, or spelled out along its chain.
                len = lengthOf(c);
                const uint8_t *const src =
                    static_cast<int32_t>(c) >= h.validFrom ? sourceAt(h.where[c], len) : nullptr;
                if (src != nullptr) {
                    LzwCopyChunks(sw, src, len);
                } else {
                    LzwWriteChain(&suffixOf(0), &prefixOf(0), sw + len, static_cast<int32_t>(c), len);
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
                if (prevHere) {
                    LzwCopyChunks(sw, begin - prevLen, prevLen);
                } else if (const uint8_t *src = sourceAt(positionOf(begin) - prevLen, prevLen)) {
                    LzwCopyChunks(sw, src, prevLen);
                } else {
                    LzwWriteChain(&suffixOf(0), &prefixOf(0), sw + prevLen, static_cast<int32_t>(prev), prevLen);
                }
                sw[prevLen] = static_cast<uint8_t>(first);
                sw += prevLen + 1;
                hd = LzwExtendHead(prevHead, first);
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
                h.head[e] = LzwExtendHead(prevHead, first);
                lengthOf(e) = static_cast<uint16_t>(prevLen + 1);
                h.where[e] = positionOf(begin) - prevLen;
            }
        }
        prev = c;
        prevHead = hd;
        prevHere = true;
        if (__builtin_expect(e == growAt, 0)) {
            if (nextCode == static_cast<uint32_t>(kTableEntries)) break;
            ++width;
            widthLimit <<= 1;
            growAt = checkpoint();
        }
        if (__builtin_expect(sw > limit, 0)) {
            exit = FastExit::kDeliver;
            break;
        }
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
    d.stageWrite = sw;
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

template <class Reader, class Stage>
RIVUROV_INLINE FastExit LzwDecodeFast(DecodeContext &d, typename Stage::State &st, DecodeHistory<Stage> &h,
                                      int32_t &cur) {
    if constexpr (Stage::kPacked) {
        return LzwDecodeFastPacked<Reader, Stage>(d, st, h, cur);
    } else {
        return LzwDecodeFastBytes<Reader, Stage>(d, st, h, cur);
    }
}

template <class Reader, class Stage, bool kDeliverBeforeInput>
int32_t LzwDecodeRun(KelLzwRecord *w) {
    DecodeContext d(w);
    DecodeHistory<Stage> history(d);
    // A clear code: entries from the first free one on are added afresh.
    auto resetTable = [&]() {
        LzwDecoderResetTable(d);
        history.Reset(d.clearCode + 2);
    };
    typename Stage::State st(w);
    auto leave = [&](int32_t result) {
        d.StoreTo(w);
        st.StoreTo(w);
        return result;
    };
    auto expand = [&](int32_t code) {
        if constexpr (Stage::kPacked) {
            d.firstChar = Stage::Pack(st, d, d.stageWrite, code);
        } else {
            uint8_t *const begin = d.stageWrite;
            LzwExpandString(d, code);
            Stage::AfterString(st, begin, d.stageWrite);
        }
    };
    // The code equal to nextCode: the previous string plus its first byte.
    auto expandNextFree = [&]() {
        const uint8_t first = d.firstChar;
        if constexpr (Stage::kPacked) {
            d.firstChar = Stage::Pack(st, d, d.stageWrite, d.prevCode);
            Stage::Place(st, d.stageWrite, first);
        } else {
            uint8_t *const begin = d.stageWrite;
            LzwExpandString(d, d.prevCode);
            *d.stageWrite++ = first;
            Stage::AfterString(st, begin, d.stageWrite);
        }
    };

    int32_t cur = LZW_NO_CODE;
    int32_t code = 0;
    std::size_t delivered = 0;

    switch (d.state) {
    case DEC_START:
    case DEC_MID_CLEAR:
        goto stepA;
    case DEC_RUN:
        goto stepB;
    case DEC_MID_CODE:
        cur = d.savedCode;
        goto stepB;
    case DEC_MID_FIRST:
        goto stepC;
    case DEC_DELIVER:
        cur = d.savedCode;
        goto stepE;
    case DEC_DRAIN:
        cur = d.savedCode;
        goto stepD;
    default:
        return LZW_END_OF_DATA;  // finished, or no state of ours: nothing changes
    }

stepA:
    if (!Reader::Read(d, code, d.state == DEC_START)) {
        d.state = DEC_MID_CLEAR;
        return leave(LZW_NEED_INPUT);
    }
    if (code != d.clearCode) {
        // A stream without its leading clear code (GIF order): a root is
        // taken as if the clear code had come first.
        if (Reader::kRootMayLead && code < d.clearCode) {
            resetTable();
            d.state = DEC_RUN;
            cur = code;
            goto rootAfterClear;
        }
        d.state = DEC_DONE;
        return leave(LZW_ERR_CODE);
    }
    resetTable();
    d.state = DEC_RUN;

stepC:
    if (!Reader::Read(d, code, d.state == DEC_RUN)) {
        d.savedCode = cur;
        d.state = DEC_MID_FIRST;
        return leave(LZW_NEED_INPUT);
    }
    cur = code;
    if (code == d.clearCode) {
        resetTable();
        goto stepC;
    }
    if (code == d.eoiCode) goto stepE;
    if (code > d.eoiCode) {
        cur = kInvalidCode;
        goto stepE;
    }
rootAfterClear:
    expand(code);
    d.prevCode = code;
    goto stepE;  // the delivery check keeps the staging bound after a root too

stepB:
    // A previous code beyond the table (left from an earlier table by
    // InitInputData in mid-stream) must never become a prefix: the careful
    // steps refuse it as an invalid code.
    if (d.state == DEC_RUN && d.prevCode < d.nextCode) {
        switch (LzwDecodeFast<Reader, Stage>(d, st, history, cur)) {
        case FastExit::kCodeInHand:
            goto stepBWithCode;
        case FastExit::kDeliver:
            goto stepE;
        case FastExit::kCareful:
            break;
        }
    }
    {
        const bool haveCode = Reader::Read(d, code, d.state == DEC_RUN);
        if (haveCode) cur = code;
        if constexpr (Reader::kEndOfStreamTests) LzwEndOfStreamTests<Reader>(d, haveCode, cur);
        if (!haveCode) goto stepD;
    }
stepBWithCode : {
    if (cur == d.eoiCode) goto stepE;
    if (cur == d.clearCode) {
        resetTable();
        goto stepC;
    }
    if (d.prevCode >= d.nextCode) {
        // The previous code is not in this table (see above).
        cur = kInvalidCode;
        goto stepE;
    }
    if (cur < d.nextCode) {
        // A full table winds down like an invalid code: the offending code
        // adds nothing and its string is not staged.
        if (d.nextCode >= kTableEntries) {
            if constexpr (Reader::kDeferredClear) {
                // GIF order lets the encoder keep sending codes once the
                // table is full and clear it later: decoded, no entry.
                expand(cur);
                d.prevCode = cur;
                goto stepE;
            }
            cur = kInvalidCode;
            goto stepE;
        }
        expand(cur);
    } else if (cur == d.nextCode) {
        expandNextFree();
    } else {
        cur = kInvalidCode;
        goto stepE;
    }
    history.Forget(d.nextCode);
    LzwAddEntry(d, d.prevCode, d.firstChar);
    d.prevCode = cur;
}

stepE:
    if constexpr (Stage::kPacked) {
        // The last, partly filled byte goes out with the rest at the end
        // code and after an invalid code.
        if (cur == d.eoiCode || cur == kInvalidCode) Stage::Pad(st, d.stageWrite);
    }
    if (d.stageWrite > d.stageLimit || (cur == d.eoiCode && d.stageWrite != d.stageStart) ||
        cur == kInvalidCode) {
        delivered = LzwDeliver(d);
        if (d.outLeft == 0 || cur == kInvalidCode) goto stepG;
        d.state = DEC_RUN;
    }
    // Step F.
    if (cur == d.eoiCode) {
        d.state = DEC_DONE;
        return leave(LZW_END_OF_DATA);
    }
    goto stepB;

stepD:
    if constexpr (kDeliverBeforeInput) {
        LzwDeliver(d);
        if (d.outLeft == 0 && (d.stageWrite != d.stageRead || cur != d.eoiCode)) {
            LzwResetOutput(d);
            d.savedCode = cur;
            d.state = DEC_DRAIN;
            return leave(LZW_OUTPUT_FULL);
        }
    }
    d.savedCode = cur;
    d.state = DEC_MID_CODE;
    return leave(LZW_NEED_INPUT);

stepG : {
    const std::size_t rest = static_cast<std::size_t>(d.stageWrite - d.stageRead);
    if (cur == d.eoiCode) {
        if (rest == 0) {
            d.state = DEC_DONE;
            return leave(LZW_END_OF_DATA);  // output exactly full, not reset
        }
        LzwResetOutput(d);
        d.savedCode = cur;
        d.state = DEC_DELIVER;
        return leave(LZW_OUTPUT_FULL);
    }
    if (cur == kInvalidCode) {
        if (rest == 0 && delivered == 0) {
            d.state = DEC_DONE;
            return leave(LZW_ERR_CODE);
        }
        d.state = DEC_DELIVER;
        d.savedCode = kInvalidCode;
        // Only a partly filled last buffer is left as it is: the caller
        // takes outStart to outNext.
        if (rest > 0 || d.outLeft == 0) LzwResetOutput(d);
        return leave(LZW_OUTPUT_FULL);
    }
    LzwResetOutput(d);
    d.savedCode = cur;
    d.state = rest > 0 ? DEC_DELIVER : DEC_RUN;
    return leave(LZW_OUTPUT_FULL);
}
}

}  // namespace rivurov

#endif
