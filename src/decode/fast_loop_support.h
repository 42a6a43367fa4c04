// What the decoder's fast loops share: the exits, word-sized string
// copies, string heads, the record of where strings were decoded in this
// call, and the code masks.
#ifndef RIVUROV_FAST_LOOP_SUPPORT_H
#define RIVUROV_FAST_LOOP_SUPPORT_H

#include <cstring>

#include "decode_steps.h"

namespace rivurov {

// How a run of a fast loop ends: with a code in hand for the careful
// steps, at the delivery check, for the careful steps to read on, or to
// be run again (by the other copy of the loop).
enum class FastExit { kCodeInHand, kDeliver, kCareful, kAgain };

// Copy a string that ends before dst begins, 16 bytes at a time: up to
// kCopyOverrun bytes past its end are read and written. A loop of our own rather than
// memcpy, so that the fast loop makes no call.
constexpr std::size_t kCopyOverrun = 15;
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

// Write `len` bytes of `byte` at dst, 16 at a time: up to 15 bytes past
// the end are written. Nothing is read, so a string of one byte repeated
// never waits for the bytes just stored before it.
RIVUROV_INLINE void LzwFillChunks(uint8_t *dst, uint32_t byte, std::size_t len) {
    if (len >= 256) {
        std::memset(dst, static_cast<int>(byte), len);
        return;
    }
    uint8_t chunk[16];
    std::memset(chunk, static_cast<int>(byte), 16);
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, chunk, 16);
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
// A long head (length 7 or more) extended by one byte: its bytes stay, its
// length grows up to 255.
RIVUROV_INLINE uint64_t LzwExtendLongHead(uint64_t head, uint32_t len) {
    return len < 255 ? head + kHeadLengthOne : head;
}
// Any head extended by one byte.
RIVUROV_INLINE uint64_t LzwExtendHead(uint64_t head, uint32_t byte) {
    const uint32_t len = LzwHeadLength(head);
    if (len < kHeadBytes) return LzwExtendShortHead(head, len, byte);
    return LzwExtendLongHead(head, len);
}

// Whether the first `len` bytes of a head (1 to 7) are one byte repeated.
RIVUROV_INLINE bool LzwHeadIsRun(uint64_t head, uint32_t len) {
    const uint64_t diff = head ^ (LzwHeadFirst(head) * 0x0101010101010101ull);
    const uint64_t mask = kBigEndianHost ? ~uint64_t{0} << ((64 - 8 * len) & 63) : (uint64_t{1} << (8 * len)) - 1;
    return (diff & mask) == 0;
}

// Copy a string that was decoded and has since been undone by the
// predictor, as decoded: each byte less the byte a pixel before it, except
// in the first pixel of a row. `phase` is the source's first byte's place
// in its row; the pixel before the source is readable when that is not 0.
RIVUROV_INLINE void LzwCopyDifferences(uint8_t *dst, const uint8_t *src, std::size_t len, uint32_t pixelBytes,
                                       uint32_t rowBytes, uint32_t phase) {
    const uint8_t *const before = src - pixelBytes;  // the pixel before each byte
    std::size_t j = 0;
    while (j < len) {
        if (phase >= pixelBytes && rowBytes - phase >= 16 && len - j >= 16) {
            // 16 bytes inside a row: one subtraction of 16.
            uint8_t a[16], b[16];
            std::memcpy(a, src + j, 16);
            std::memcpy(b, before + j, 16);
            for (int k = 0; k < 16; ++k) a[k] = static_cast<uint8_t>(a[k] - b[k]);
            std::memcpy(dst + j, a, 16);
            j += 16;
            phase += 16;
        } else {
            dst[j] = static_cast<uint8_t>(phase < pixelBytes ? src[j] : src[j] - before[j]);
            ++j;
            ++phase;
        }
        if (phase == rowBytes) phase = 0;
    }
}

// The same for a string inside a row, past its first pixel, 16 bytes at a
// time: the bytes from src, less the bytes a pixel before each, at dst (up
// to 15 bytes past the string's end are read and overrun).
RIVUROV_INLINE void LzwCopyDifferencesInRow(uint8_t *dst, const uint8_t *src, std::size_t len,
                                            uint32_t pixelBytes) {
    for (std::size_t i = 0; i < len; i += 16) {
        uint8_t a[16], b[16];
        std::memcpy(a, src + i, 16);
        std::memcpy(b, src + i - pixelBytes, 16);
        for (int k = 0; k < 16; ++k) a[k] = static_cast<uint8_t>(a[k] - b[k]);
        std::memcpy(dst + i, a, 16);
    }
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
    // The last run of the fast loop decoded strings of eight bytes or more
    // on average: the next one may decode straight into the output. (Short
    // strings are stored faster into the small staging buffer.)
    bool longStrings = false;
    // Which copy of the loop for whole bytes runs: the one for runs of
    // short strings, or the other, from where that met long strings
    // commonly until they turn rare again. A call whose table ends in a
    // long entry starts with the other.
    bool inGroups;

    explicit DecodePositions(const DecodeContext &d)
        : validFrom(d.nextCode),
          outCallStart(d.outNext),
          inGroups(!(d.length != nullptr && d.clearCode >= 1 && d.nextCode > d.clearCode + 2 &&
                     d.nextCode <= kTableEntries && d.length[d.nextCode - 1] >= 8)) {}
    void Forget(int32_t entry) { where[entry] = kNowhere; }
};

// The start of both kinds of heads' Prepare: headUpTo raised to the first
// entry after a reset; false where the code space is none of ours or the
// heads still to fill would cost more than decoding `avail` input bytes
// can gain (a code of high compression saves dozens of steps for every one
// of its bytes).
RIVUROV_INLINE bool LzwHeadsWorthPreparing(const DecodeContext &d, std::size_t avail, int32_t &headUpTo,
                                           bool rootsReady) {
    if (d.clearCode < 1 || d.clearCode > 256) return false;
    const int32_t firstEntry = d.clearCode + 2;
    if (headUpTo < firstEntry) headUpTo = firstEntry;
    const std::size_t pending = static_cast<std::size_t>(d.nextCode > headUpTo ? d.nextCode - headUpTo : 0) +
                                (rootsReady ? 0u : static_cast<std::size_t>(d.clearCode));
    return pending <= 64 * avail;
}

struct DecodeHeads {
    uint64_t head[kTableEntries];
    // For the entries with heads whose strings are longer than their
    // heads: 1 where the string is one byte repeated, written by a fill.
    // The fast loop marks the code equal to nextCode after such a string
    // (or after a string of seven equal bytes), the way long runs grow, and
    // an entry whose prefix is marked and whose last byte is its prefix's
    // byte; every other long entry it adds is 0 and copied. Prepare marks
    // every run.
    uint8_t run[kTableEntries];
    int32_t headUpTo = 0;   // entries below it (after a reset) have heads
    bool rootsReady = false;

    // Whether the string of code c, whose head is hd, is one byte repeated.
    RIVUROV_INLINE bool IsRun(uint32_t c, uint64_t hd) const {
        const uint32_t len = LzwHeadLength(hd);
        return len > kHeadBytes ? run[c] != 0 : LzwHeadIsRun(hd, len);
    }

    // Fill in the heads the fast loop lacks: the roots at the first run of
    // a call, then entries from headUpTo on, in order (an entry's prefix
    // is an earlier code). False, filling nothing, where
    // LzwHeadsWorthPreparing says no.
    bool Prepare(const DecodeContext &d, std::size_t avail) {
        if (!LzwHeadsWorthPreparing(d, avail, headUpTo, rootsReady)) return false;
        if (!rootsReady) {
            std::memcpy(head, kRootHeads.head, sizeof(uint64_t) * static_cast<std::size_t>(d.clearCode));
            head[d.clearCode] = 0;
            head[d.clearCode + 1] = 0;
            rootsReady = true;
        }
        // A call whose output comes in windows smaller than the stream
        // pays this once per staging buffer's worth of bytes, so the loop
        // is kept short: one test of the prefix's length per entry.
        const uint16_t *const prefix = d.prefix;
        const uint8_t *const suffix = d.suffix;
        const int32_t end = d.nextCode;
        for (int32_t e = headUpTo; e < end; ++e) {
            const uint32_t p = prefix[e] & (kTableEntries - 1);
            const uint64_t hp = head[p];
            const uint32_t len = LzwHeadLength(hp);
            const uint32_t byte = suffix[e];
            if (len < kHeadBytes) {
                head[e] = LzwExtendShortHead(hp, len, byte);
            } else {
                // A long entry, one byte repeated where its prefix is and
                // its last byte is that byte too.
                head[e] = LzwExtendLongHead(hp, len);
                run[e] = static_cast<uint8_t>(byte == LzwHeadFirst(hp) && IsRun(p, hp));
            }
        }
        if (end > headUpTo) headUpTo = end;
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
        if (!LzwHeadsWorthPreparing(d, avail, headUpTo, rootsReady)) return false;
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

}  // namespace rivurov

#endif
