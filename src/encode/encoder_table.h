// The encoder's string table: child lists threaded through firstChild and
// nextSibling, newest first; the string P followed by symbol b is the entry
// on the list of P whose suffix is b. A search index on the stack of a
// call may find it faster; the lists are kept exactly all the same.
#ifndef RIVUROV_ENCODER_TABLE_H
#define RIVUROV_ENCODER_TABLE_H

#include <cstring>

#include "encode_context.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RIVUROV_ENCODER_SSE2 1
#endif

namespace rivurov {

// A search index over the table's entries, kept on the stack of one call:
// the entries since the last reset hashed by (prefix, symbol), so that a
// search looks at one or two slots instead of walking a child list of up
// to 256 entries near the roots; for samples of 1 or 2 bits a plain table
// of every code's 2 or 4 children instead. It finds exactly the entry the
// child list holds: every insertion goes into both, every reset empties
// both. The child lists stay as they are, for the next call, which builds
// its own index from the table.
struct LzwSearchIndex {
    static constexpr uint32_t kSlotBits = 13;
    static constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;  // twice the largest table
    static constexpr uint32_t kNarrowBits = 14;
    static constexpr uint32_t kNarrowSlots = uint32_t{1} << kNarrowBits;  // four times the largest table
    union {
        // Hashed: 0 empty, otherwise (prefix << 8 | symbol) << 12 | code.
        uint32_t slot[kSlots];
        // Narrow hashed: 0 empty, otherwise the code; whether it is the
        // string searched for, the table's prefix and suffix of the code
        // say. Twice the slots in the same room: fewer strings share a
        // slot's neighbourhood, and the code a search finds is at hand
        // one load after the home slot is known.
        uint16_t code[kNarrowSlots];
        // Direct: the child of code p for symbol b at p * direct + b, 0 for
        // none. No entry's code is 0, so neither form has a used 0.
        uint16_t child[kTableEntries * 4];
    };
    bool live = false;
    uint32_t direct = 0;  // children per code of the direct table; 0: hashed
    // Hashed for whole bytes: narrow slots, except where searches mostly
    // fail (wide), which look at eight slots of keys together. The form
    // follows `wide` whenever the index is emptied, and in between only
    // while it holds few entries, so that rebuilding it is cheap and
    // cannot happen often.
    bool narrowable = false;
    bool narrow = false;

    // How a search through the hashed index begins: with the newest child
    // of the string (headFirst) when the strings are long, at the index
    // otherwise. The fast loop runs for at most kSpanCodes codes at a time
    // and reports the symbols and codes of each run; one with enough codes
    // decides for the next, and the table decides at the start of a call.
    // Long strings mean long matches, whose next symbol is mostly the
    // newest child's; a table that says nothing yet, at the start of a
    // stream, counts as long, since short strings soon fill a span.
    static constexpr uint32_t kSpanCodes = 1024;
    static constexpr uint32_t kProbeCodes = 128;
    uint32_t spanCodes = kSpanCodes;  // for the next run
    // A change of form is cheap up to a little past the first span of a table.
    static constexpr uint32_t kReformEntries = kSpanCodes + 64;
    // Strings of hardly more than one symbol (below 9/8 a code), as in
    // noise, mean that most searches fail: those go through FindWide.
    // Already at 5/4, as in photos that hardly compress, enough of them
    // hit for its longer way to a hit to cost more than it saves.
    uint32_t longString = 6;  // symbols per code
    bool headFirst = true;
    bool wide = false;
    // Long strings need not follow the children looked at first, though:
    // where a run with headFirst found more than two matches in three codes
    // only after those missed (`missedGuesses`: through the index for
    // bytes, further down the list for samples walking their lists), as in
    // differenced photographs, dithered palettes and text, the index is the
    // quicker way in, and headFirst waits for strings twice as long.
    bool guessesMiss = false;
    // The strings of a table's first span are mostly shorter than those
    // of its last, which would decide for the first span after a reset:
    // the run that began at the table's first entry (`fresh`) is kept and
    // decides for it instead (as long as one of this call was measured).
    uint32_t firstBytes = 0;
    uint32_t firstCodes = 0;  // 0: no such run in this call
    void Measure(uint32_t bytes, uint32_t codes, uint32_t missedGuesses, bool fresh) {
        if (codes >= 64) {
            // A short run, which says less, says only that guesses miss,
            // and only with more than one miss a code.
            const bool probe = spanCodes == kProbeCodes;
            spanCodes = kSpanCodes;
            if (fresh) {
                firstBytes = bytes;
                firstCodes = codes;
            }
            if (headFirst && !guessesMiss && 3 * std::size_t{missedGuesses} > (probe ? 3 : 2) * std::size_t{codes}) {
                guessesMiss = true;
                longString *= 2;
            } else if (probe) {
                return;
            }
            headFirst = bytes >= longString * codes;
            wide = 8 * std::size_t{bytes} < 9 * std::size_t{codes};
        }
    }

    static constexpr uint32_t kHashFactor = 0x9E3779B1u;
    static RIVUROV_INLINE uint32_t Home(uint32_t key) { return (key * kHashFactor) >> (32 - kSlotBits); }
    // The same home for key prefix << 8 | symbol, as a sum: the prefix is
    // the string the search before found, and the product of the symbol,
    // which does not wait for that search, is added to the prefix's
    // product instead of putting the key together first.
    static RIVUROV_INLINE uint32_t Home(uint32_t prefix, uint32_t symbol) {
        return (prefix * (kHashFactor << 8) + symbol * kHashFactor) >> (32 - kSlotBits);
    }
    // The narrow form: the prefix times four, xor the top bits of the
    // symbol's product. The prefix is the code the search before found,
    // and after that load its search waits on a shift and an xor (with
    // the key's product: a multiply, an add and a shift); the strings of
    // one prefix spread over the slots as the symbol's products do, and
    // consecutive prefixes, four slots apart, cluster little more (about
    // 2% more slots looked at a search on photographs).
    static RIVUROV_INLINE uint32_t HomeNarrow(uint32_t prefix, uint32_t symbol) {
        return (prefix << 2) ^ ((symbol * kHashFactor) >> (32 - kNarrowBits));
    }

    // The hashed form probes linearly from the key's home slot. Find looks
    // at one slot after the other: where searches mostly succeed, the home
    // slot mostly settles it, and the loop is the shortest way there.
    // Insertions and FindWide look at the slots eight at a time (with
    // SSE2) for the first that holds the key or is empty, so that the
    // length of a probe costs no branch that cannot be foreseen.
    static constexpr uint32_t kLanes = 8;
    static constexpr uint32_t kKeyMask = ~uint32_t{0xFFF};
    // The slots from `at` (at most kSlots - kLanes) that hold `tag` (key <<
    // 12) or are empty, one bit a slot, and those that are empty.
    RIVUROV_INLINE void Look(uint32_t at, uint32_t tag, uint32_t &stop, uint32_t &empty) const {
#ifdef RIVUROV_ENCODER_SSE2
        const __m128i *const q = reinterpret_cast<const __m128i *>(slot + at);
        const __m128i a = _mm_loadu_si128(q);
        const __m128i b = _mm_loadu_si128(q + 1);
        const __m128i mask = _mm_set1_epi32(static_cast<int>(kKeyMask));
        const __m128i want = _mm_set1_epi32(static_cast<int>(tag));
        const __m128i zero = _mm_setzero_si128();
        const __m128i hits = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(a, mask), want),
                                             _mm_cmpeq_epi32(_mm_and_si128(b, mask), want));
        const __m128i empties = _mm_packs_epi32(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero));
        const uint32_t both = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hits, empties)));
        empty = both >> 8;
        stop = (both | empty) & 0xFF;
#else
        stop = 0;
        empty = 0;
        for (uint32_t i = 0; i < kLanes; ++i) {
            const uint32_t v = slot[at + i];
            stop |= static_cast<uint32_t>(v == 0 || (v & kKeyMask) == tag) << i;
            empty |= static_cast<uint32_t>(v == 0) << i;
        }
#endif
    }
    static RIVUROV_INLINE uint32_t Lowest(uint32_t bits) { return static_cast<uint32_t>(__builtin_ctz(bits)); }

    // The first slot from i on that holds `key` or is empty.
    RIVUROV_INLINE uint32_t Probe(uint32_t i, uint32_t key) const {
        const uint32_t tag = key << 12;
        for (;;) {
            if (i <= kSlots - kLanes) {
                uint32_t stop, empty;
                Look(i, tag, stop, empty);
                if (stop != 0) return i + Lowest(stop);
                i += kLanes;
                continue;
            }
            const uint32_t v = slot[i];
            if (v == 0 || (v >> 12) == key) return i;
            i = (i + 1) & (kSlots - 1);
        }
    }

    // Empty the index; hashed for whole bytes, take the form `wide` asks for.
    void Clear() {
        if (direct == 0 && narrowable) narrow = !wide;
        std::memset(slot, 0, direct != 0 ? sizeof(uint16_t) * kTableEntries * direct : sizeof slot);
    }

    RIVUROV_INLINE void Insert(uint32_t prefix, uint32_t symbol, uint32_t n) {
        if (direct != 0) {
            child[prefix * direct + symbol] = static_cast<uint16_t>(n);
            return;
        }
        if (narrow) {
            uint32_t i = HomeNarrow(prefix, symbol);
            while (code[i] != 0) i = (i + 1) & (kNarrowSlots - 1);  // the string is not there: the first empty slot
            code[i] = static_cast<uint16_t>(n);
            return;
        }
        const uint32_t key = prefix << 8 | symbol;
        uint32_t i = Home(key);
        if (slot[i] != 0) i = Probe((i + 1) & (kSlots - 1), key);  // the key is not there: the first empty slot
        slot[i] = key << 12 | n;
    }

    // Hashed: the code of prefix followed by symbol, or LZW_NO_CODE with
    // `hole` set to the slot where that string goes when it is added next.
    RIVUROV_INLINE uint32_t Find(uint32_t prefix, uint32_t symbol, uint32_t &hole) const {
        const uint32_t key = prefix << 8 | symbol;
        for (uint32_t i = Home(prefix, symbol);; i = (i + 1) & (kSlots - 1)) {
            const uint32_t v = slot[i];
            if (v == 0) {
                hole = i;
                return LZW_NO_CODE;
            }
            if ((v >> 12) == key) return v & 0xFFF;
        }
    }
    // The same with the slots from home on looked at together from the
    // start: a longer way to a hit in the home slot, no branch to foresee
    // on the way to a miss. For searches that mostly fail.
    RIVUROV_INLINE uint32_t FindWide(uint32_t prefix, uint32_t symbol, uint32_t &hole) const {
        const uint32_t key = prefix << 8 | symbol;
        uint32_t i = Home(key);
        if (__builtin_expect(i <= kSlots - kLanes, 1)) {
            uint32_t stop, empty;
            Look(i, key << 12, stop, empty);
            if (__builtin_expect(stop != 0, 1)) {
                const uint32_t lane = Lowest(stop);
                if (empty >> lane & 1) {
                    hole = i + lane;
                    return LZW_NO_CODE;
                }
                return slot[i + lane] & 0xFFF;
            }
            i = (i + kLanes) & (kSlots - 1);
        }
        i = Probe(i, key);
        const uint32_t v = slot[i];
        if (v == 0) {
            hole = i;
            return LZW_NO_CODE;
        }
        return v & 0xFFF;
    }
    // Narrow: the same through the table's prefix and suffix of each code
    // met on the way.
    template <class Tables>
    RIVUROV_INLINE uint32_t FindNarrow(const Tables &tab, uint32_t prefix, uint32_t symbol, uint32_t &hole) const {
        for (uint32_t i = HomeNarrow(prefix, symbol);; i = (i + 1) & (kNarrowSlots - 1)) {
            const uint32_t c = code[i];
            if (c == 0) {
                hole = i;
                return LZW_NO_CODE;
            }
            if (((tab.Prefix(c) ^ prefix) | (tab.Suffix(c) ^ symbol)) == 0) return c;
        }
    }
    // Direct, with `kSyms` children per code.
    template <uint32_t kSyms>
    RIVUROV_INLINE uint32_t FindDirect(uint32_t prefix, uint32_t symbol) const {
        const uint32_t c = child[prefix * kSyms + symbol];
        return c != 0 ? c : uint32_t{LZW_NO_CODE};
    }
    // Either form.
    template <class Tables>
    RIVUROV_INLINE uint32_t Find(const Tables &tab, uint32_t prefix, uint32_t symbol) const {
        if (direct != 0) {
            const uint32_t c = child[prefix * direct + symbol];
            return c != 0 ? c : uint32_t{LZW_NO_CODE};
        }
        uint32_t hole;
        if (narrow) return FindNarrow(tab, prefix, symbol, hole);
        return Find(prefix, symbol, hole);
    }
    // Hashed: add the string that the last search missed, at the hole Find
    // left, or, with kNoHole, wherever it goes.
    static constexpr uint32_t kNoHole = ~0u;
    RIVUROV_INLINE void InsertAt(uint32_t hole, uint32_t prefix, uint32_t symbol, uint32_t n) {
        if (hole == kNoHole) {
            Insert(prefix, symbol, n);
        } else if (narrow) {
            code[hole] = static_cast<uint16_t>(n);
        } else {
            slot[hole] = (prefix << 8 | symbol) << 12 | n;
        }
    }

    // Index the table as it stands, when the input at hand makes up for
    // the work (`symbols` to come); otherwise searches walk the lists.
    // `children` is 2 or 4 for a direct table, 0 for the hashed one.
    void Build(const EncodeContext &e, std::size_t symbols, uint32_t children) {
        const int32_t first = e.clearCode + 2;
        const std::size_t entries = static_cast<std::size_t>(e.nextCode > first ? e.nextCode - first : 0);
        live = entries <= 16 * symbols && e.nextCode <= kTableEntries && e.clearCode <= 256;
        if (!live) return;
        direct = children;
        Clear();
        Fill(e);
    }
    // Index the table's entries since the last reset into the empty index.
    void Fill(const EncodeContext &e) {
        const int32_t first = e.clearCode + 2;
        for (int32_t n = first; n < e.nextCode; ++n) {
            const uint32_t symbol = e.suffix[n];
            if (direct != 0 && symbol >= direct) {
                live = false;  // not a table of such samples: walk the lists
                return;
            }
            Insert(e.prefix[n] & (kTableEntries - 1), symbol, static_cast<uint32_t>(n));
        }
    }

    // A hashed index of bytes in the form `wide` does not ask for is
    // rebuilt in the other while it holds few entries.
    void Reform(const EncodeContext &e) {
        if (!live || direct != 0 || !narrowable || narrow != wide) return;
        if (e.nextCode - (e.clearCode + 2) > static_cast<int32_t>(kReformEntries)) return;
        Clear();
        Fill(e);
    }

    // Decide headFirst from the table as it stands, when it has entries
    // enough to say: an entry is one symbol longer than the code that
    // added it.
    void Decide(const EncodeContext &e, bool probe) {
        const int32_t first = e.clearCode + 2;
        if (e.nextCode > kTableEntries || e.nextCode - first < 64) return;
        std::size_t lengths = 0;
        for (int32_t n = first; n < e.nextCode; ++n) lengths += e.length[n];
        const std::size_t entries = static_cast<std::size_t>(e.nextCode - first);
        headFirst = lengths >= (longString + 1) * entries;
        wide = 8 * lengths < 17 * entries;
        // Bytes whose strings are long enough for headFirst but not for
        // twice that: the first run is a short one (a probe), so that
        // guesses that keep missing are found out soon.
        if (probe && headFirst && !guessesMiss && lengths < (2 * longString + 1) * entries) spanCodes = kProbeCodes;
    }
};

// The five arrays of the table for the fast loops, through the record's
// pointers.
struct LzwTableArrays {
    uint16_t *prefix;
    uint8_t *suffix;
    uint16_t *length;
    uint16_t *firstChild;
    uint16_t *nextSibling;
    explicit LzwTableArrays(const EncodeContext &e)
        : prefix(e.prefix), suffix(e.suffix), length(e.length), firstChild(e.firstChild),
          nextSibling(e.nextSibling) {}
    RIVUROV_INLINE uint16_t &Prefix(uint32_t n) const { return prefix[n]; }
    RIVUROV_INLINE uint8_t &Suffix(uint32_t n) const { return suffix[n]; }
    RIVUROV_INLINE uint16_t &Length(uint32_t n) const { return length[n]; }
    RIVUROV_INLINE uint16_t &FirstChild(uint32_t n) const { return firstChild[n]; }
    RIVUROV_INLINE uint16_t &NextSibling(uint32_t n) const { return nextSibling[n]; }
};

// The same arrays where set-up carves them, at fixed distances from
// `prefix`: one pointer instead of five, which leaves the fast loops
// registers for their own values. Fits says whether the record's pointers
// are laid out so.
struct LzwTableBlock {
    static constexpr std::size_t kSuffix = kEncoderLayout.suffix - kEncoderLayout.prefix;
    static constexpr std::size_t kLength = kEncoderLayout.length - kEncoderLayout.prefix;
    static constexpr std::size_t kFirstChild = kEncoderLayout.firstChild - kEncoderLayout.prefix;
    static constexpr std::size_t kNextSibling = kEncoderLayout.nextSibling - kEncoderLayout.prefix;
    uint8_t *base;
    explicit LzwTableBlock(const EncodeContext &e) : base(reinterpret_cast<uint8_t *>(e.prefix)) {}
    static bool Fits(const EncodeContext &e) {
        uint8_t *const b = reinterpret_cast<uint8_t *>(e.prefix);
        return e.suffix == b + kSuffix && reinterpret_cast<uint8_t *>(e.length) == b + kLength &&
               reinterpret_cast<uint8_t *>(e.firstChild) == b + kFirstChild &&
               reinterpret_cast<uint8_t *>(e.nextSibling) == b + kNextSibling;
    }
    RIVUROV_INLINE uint16_t &Word(std::size_t at, uint32_t n) const {
        return *reinterpret_cast<uint16_t *>(base + at + std::size_t{n} * 2);
    }
    RIVUROV_INLINE uint16_t &Prefix(uint32_t n) const { return Word(0, n); }
    RIVUROV_INLINE uint8_t &Suffix(uint32_t n) const { return base[kSuffix + n]; }
    RIVUROV_INLINE uint16_t &Length(uint32_t n) const { return Word(kLength, n); }
    RIVUROV_INLINE uint16_t &FirstChild(uint32_t n) const { return Word(kFirstChild, n); }
    RIVUROV_INLINE uint16_t &NextSibling(uint32_t n) const { return Word(kNextSibling, n); }
};

// The code of prevCode followed by b, or LZW_NO_CODE when the table does not
// hold it. With no string open, every symbol is its own root.
inline int32_t LzwTableSearch(const EncodeContext &e, uint32_t b) {
    if (e.prevCode == LZW_NO_CODE) return static_cast<int32_t>(b);
    uint32_t c = e.firstChild[e.prevCode];
    while (c != LZW_NO_CODE && e.suffix[c] != b) c = e.nextSibling[c];
    return static_cast<int32_t>(c);
}

// The same through the index when it is live.
RIVUROV_INLINE int32_t LzwTableSearch(const EncodeContext &e, const LzwSearchIndex &index, uint32_t b) {
    if (e.prevCode == LZW_NO_CODE) return static_cast<int32_t>(b);
    if (index.live) return static_cast<int32_t>(index.Find(LzwTableArrays(e), static_cast<uint32_t>(e.prevCode), b));
    return LzwTableSearch(e, b);
}

// Add entry n as p followed by b, at the head of p's child list.
RIVUROV_INLINE void LzwLinkEntry(const EncodeContext &e, int32_t n, int32_t p, uint32_t b) {
    e.firstChild[n] = LZW_NO_CODE;
    e.nextSibling[n] = e.firstChild[p];
    e.firstChild[p] = static_cast<uint16_t>(n);
    e.suffix[n] = static_cast<uint8_t>(b);
    e.prefix[n] = static_cast<uint16_t>(p);
    e.length[n] = static_cast<uint16_t>(e.length[p] + 1);
}

// Add prevCode followed by b (the caller has checked nextCode < 4096); the
// string matched so far becomes b alone.
RIVUROV_INLINE void LzwTableInsert(EncodeContext &e, LzwSearchIndex &index, uint32_t b) {
    const int32_t n = e.nextCode++;
    LzwLinkEntry(e, n, e.prevCode, b);
    if (index.live) index.Insert(static_cast<uint32_t>(e.prevCode), b, static_cast<uint32_t>(n));
    LzwGrowWidth(n, e.earlyChange, e.codeWidth, e.widthLimit);
    e.prevCode = static_cast<int32_t>(b);
}

RIVUROV_INLINE void LzwTableReset(EncodeContext &e, LzwSearchIndex &index) {
    LzwResetCodeSpace(e.clearCode, e.initialWidth, e.nextCode, e.codeWidth, e.widthLimit);
    LzwClearLinks(e.firstChild, e.clearCode);
    if (index.live) index.Clear();
    if (index.firstCodes != 0) index.headFirst = index.firstBytes >= index.longString * std::size_t{index.firstCodes};
}

}  // namespace rivurov

#endif
