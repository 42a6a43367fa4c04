// Robustness at bad input, and at every way of cutting a stream.
//
// The decoder is driven here by its own call loop rather than DecodeStream,
// so that the record can be checked after every single call: the buffer
// pointers stay inside their buffers, the staging area never grows past its
// 8,192 bytes, the code space stays in range, every LZW_OUTPUT_FULL hands
// over at least one byte and every LZW_NEED_INPUT has used up its piece (so a
// run cannot loop). Input pieces and output buffers live in heap blocks of
// exactly their size, so an address sanitizer build catches any access past
// them; some runs use guard bytes around the output instead, which catch
// stray writes in a build without one.
//
// Iteration counts are small; RIVUROV_STRESS_ITERATIONS=N multiplies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzw_driver.h"
#include "rivurov.h"

namespace {

using rivurov_test::Bytes;
using rivurov_test::Cuts;
using rivurov_test::PieceSizer;

constexpr std::size_t kStageBytes = 8192;
constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr std::size_t kLongestString = 3839;

int StressScale() {
    const char *s = std::getenv("RIVUROV_STRESS_ITERATIONS");
    if (s == nullptr) return 1;
    const long v = std::strtol(s, nullptr, 10);
    return v < 1 ? 1 : static_cast<int>(std::min(v, 100000L));
}

// ---------------------------------------------------------------------------
// Streams written by hand.

class MsbBitWriter {
public:
    void Put(int code, int width) {
        for (int b = width - 1; b >= 0; --b) {
            acc_ = static_cast<uint8_t>(acc_ | (((code >> b) & 1) << (7 - used_)));
            if (++used_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                used_ = 0;
            }
        }
    }
    Bytes Finish() {
        if (used_ != 0) bytes_.push_back(acc_);
        acc_ = 0;
        used_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint8_t acc_ = 0;
    int used_ = 0;
};

// Tracks the code space as a TIFF-order decoder sees it, so that codes can
// be written at the width the decoder will read them.
class DecoderView {
public:
    int Width() const { return width_; }
    int NextCode() const { return nextCode_; }
    bool AfterClear() const { return afterClear_; }
    void Saw(int code) {
        if (code == kClear) {
            nextCode_ = 258;
            width_ = 9;
            afterClear_ = true;
        } else if (afterClear_) {
            afterClear_ = false;
        } else if (code != kEnd && nextCode_ < 4096) {
            const int e = nextCode_++;
            if (e + 2 == (1 << width_) && e + 2 < 4095) ++width_;
        }
    }

private:
    int nextCode_ = 258;
    int width_ = 9;
    bool afterClear_ = true;
};

Bytes PackForDecoder(const std::vector<int> &codes) {
    MsbBitWriter w;
    DecoderView v;
    for (int c : codes) {
        w.Put(c, v.Width());
        v.Saw(c);
    }
    return w.Finish();
}

// A random walk through the code space: mostly codes a decoder accepts
// (roots, defined entries, the next free code), now and then a clear code,
// an end code or a code beyond the table. The walk tends to reach wide
// codes and full tables that purely random bytes never get to.
Bytes RandomCodeStream(std::mt19937 &rng, std::size_t maxCodes) {
    std::vector<int> codes{kClear};
    DecoderView v;
    v.Saw(kClear);
    const std::size_t n = 1 + rng() % maxCodes;
    // A third of the walks send no stray clear codes and no bad codes: those
    // go on until the table fills.
    const bool clean = rng() % 3 == 0;
    const unsigned clearOdds = clean ? 0 : 1 + static_cast<unsigned>(rng() % 3000);
    const unsigned badOdds = clean ? 0 : 1 + static_cast<unsigned>(rng() % 4000);
    for (std::size_t i = 0; i < n; ++i) {
        int c;
        const unsigned pick = static_cast<unsigned>(rng() % 10000);
        if (pick < clearOdds / 10) {
            c = kClear;
        } else if (pick < clearOdds / 10 + badOdds / 20) {
            c = static_cast<int>(rng() % (1u << v.Width()));  // anything, often invalid
        } else if (v.AfterClear()) {
            c = static_cast<int>(rng() % 256);
        } else if (rng() % 4 == 0) {
            c = v.NextCode() < 4096 ? v.NextCode() : kClear;
        } else {
            const int top = std::min(v.NextCode(), 4096);
            c = static_cast<int>(rng() % static_cast<unsigned>(top));
            if (c == kClear || c == kEnd) c = static_cast<int>(rng() % 256);
            if (v.NextCode() == 4096 && rng() % 8 != 0) c = kClear;
        }
        codes.push_back(c);
        v.Saw(c);
    }
    if (rng() % 2 == 0) codes.push_back(kEnd);
    return PackForDecoder(codes);
}

// ---------------------------------------------------------------------------
// Reference undo of horizontal differencing, one byte at a time, for the
// bits-per-pixel products that mode 3 supports. Rows start on byte
// boundaries at the first byte of the stream; rowPixels 0 starts a row at
// every byte.
Bytes ReferenceUndo(const Bytes &in, uint32_t bitsPerPixel, uint32_t rowPixels) {
    Bytes out(in);
    if (bitsPerPixel == 3) return out;
    std::size_t rowBytes;
    if (bitsPerPixel < 8) {
        rowBytes = (std::size_t{rowPixels} * bitsPerPixel + 7) / 8;
    } else {
        rowBytes = std::size_t{rowPixels} * (bitsPerPixel / 8);
    }
    if (rowBytes == 0) rowBytes = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t j = i % rowBytes;
        if (bitsPerPixel >= 8) {
            const std::size_t k = bitsPerPixel / 8;
            if (j >= k) out[i] = static_cast<uint8_t>(out[i] + out[i - k]);
            continue;
        }
        const unsigned p = bitsPerPixel;
        const unsigned mask = (1u << p) - 1;
        unsigned prev = j == 0 ? 0 : (out[i - 1] & mask);
        unsigned v = 0;
        for (int shift = 8 - static_cast<int>(p); shift >= 0; shift -= static_cast<int>(p)) {
            prev = (((in[i] >> shift) & mask) + prev) & mask;
            v |= prev << shift;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The checked decode loop.

struct Layout {
    uint32_t bitsPerSample;
    uint32_t samplesPerPixel;
    uint16_t maxRowPixels;  // what the 16-bit row counter allows
};

// Every product mode 3 undoes, some through more than one split.
constexpr Layout kLayouts[] = {
    {1, 1, 65528}, {2, 1, 65532}, {4, 1, 65534}, {8, 1, 65535}, {8, 3, 21845},
    {8, 4, 16383}, {1, 3, 65535}, {4, 2, 65535}, {2, 2, 65534}, {3, 1, 65535},
};

struct OutPlan {
    std::size_t size = 65535;
    bool random = false;  // sizes 1 .. size
    uint32_t seed = 3;
};

struct DecodeConfig {
    uint8_t mode = LZW_MODE_TIFF;
    Layout layout{8, 1, 65535};
    uint16_t rowPixels = 0;
    Cuts cuts = Cuts::Whole();
    OutPlan out;
    bool guarded = false;  // guard bytes around the output instead of an exact block
    bool moveRecord = false;

    std::string Describe() const {
        std::ostringstream s;
        s << "mode " << int{mode} << " bps " << layout.bitsPerSample << " spp " << layout.samplesPerPixel
          << " rowPixels " << rowPixels << " cuts " << cuts.kind << "/" << cuts.size << "/" << cuts.seed
          << " out " << out.size << (out.random ? " random" : "") << "/" << out.seed
          << (guarded ? " guarded" : "") << (moveRecord ? " moved" : "");
        return s.str();
    }
};

enum class End { kEndOfData, kErrCode, kFlushed };

const char *EndName(End e) {
    switch (e) {
    case End::kEndOfData: return "END_OF_DATA";
    case End::kErrCode: return "ERR_CODE";
    case End::kFlushed: return "flushed";
    }
    return "?";
}

struct Decoded {
    Bytes out;
    End end = End::kFlushed;
    long calls = 0;
    std::size_t maxStaged = 0;  // the most bytes seen staged between calls
    int32_t maxNextCode = 0;    // how far the table got
};

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

#define ROBUST_REQUIRE(cond, what)                                                       \
    do {                                                                                 \
        if (!(cond)) Fail(std::string(what) + " (" #cond ")");                           \
    } while (0)

uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

class OutputBuffer {
public:
    static constexpr std::size_t kGuard = 32;
    static constexpr uint8_t kFill = 0xA7;

    uint8_t *Give(std::size_t n, bool guarded) {
        guarded_ = guarded;
        size_ = n;
        // A fresh block each time: an access past the end of the previous,
        // smaller or larger, buffer is then an access to freed memory.
        block_ = Bytes(guarded ? n + 2 * kGuard : n, kFill);
        return block_.data() + (guarded ? kGuard : 0);
    }
    void CheckGuards() const {
        if (!guarded_) return;
        for (std::size_t i = 0; i < kGuard; ++i) {
            ROBUST_REQUIRE(block_[i] == kFill, "write before the output buffer");
            ROBUST_REQUIRE(block_[kGuard + size_ + i] == kFill, "write past the output buffer");
        }
    }

private:
    Bytes block_;
    std::size_t size_ = 0;
    bool guarded_ = false;
};

class OutSizer {
public:
    explicit OutSizer(const OutPlan &p) : plan_(p), rng_(p.seed) {}
    std::size_t Next() {
        if (!plan_.random) return plan_.size;
        return std::uniform_int_distribution<std::size_t>(1, plan_.size)(rng_);
    }

private:
    OutPlan plan_;
    std::mt19937 rng_;
};

// The caller's record, moved to the other of two places before each call
// when asked, the old place scribbled over.
class Holder {
public:
    explicit Holder(bool move) : move_(move) {
        std::memset(&a_, 0, sizeof a_);
        std::memset(&b_, 0, sizeof b_);
    }
    KelLzwRecord *Get() {
        if (move_) {
            KelLzwRecord *to = cur_ == &a_ ? &b_ : &a_;
            std::memcpy(to, cur_, sizeof *to);
            std::memset(cur_, 0x5A, sizeof *cur_);
            cur_ = to;
        }
        return cur_;
    }

private:
    bool move_;
    KelLzwRecord a_, b_;
    KelLzwRecord *cur_ = &a_;
};

void CheckRecord(const KelLzwRecord &r) {
    ROBUST_REQUIRE(Addr(r.outStart) <= Addr(r.outNext) && Addr(r.outNext) <= Addr(r.outEnd),
                   "output pointers out of order");
    ROBUST_REQUIRE(r.outLeft == Addr(r.outEnd) - Addr(r.outNext), "outLeft disagrees with outNext");
    ROBUST_REQUIRE(Addr(r.inStart) <= Addr(r.inNext) && Addr(r.inNext) <= Addr(r.inEnd),
                   "input pointers out of order");
    ROBUST_REQUIRE(r.inLeft == Addr(r.inEnd) - Addr(r.inNext), "inLeft disagrees with inNext");
    ROBUST_REQUIRE(Addr(r.stageStart) <= Addr(r.stageRead) && Addr(r.stageRead) <= Addr(r.stageWrite) &&
                       Addr(r.stageWrite) <= Addr(r.stageStart) + kStageBytes,
                   "staging pointers outside the staging area");
    ROBUST_REQUIRE(r.nextCode >= 258 && r.nextCode <= 4096, "nextCode out of range");
    ROBUST_REQUIRE(r.codeWidth >= 9 && r.codeWidth <= 12, "codeWidth out of range");
    ROBUST_REQUIRE(r.widthLimit == (int32_t{1} << r.codeWidth), "widthLimit disagrees with codeWidth");
    const int32_t s = r.state;
    ROBUST_REQUIRE(s == DEC_START || s == DEC_RUN || s == DEC_MID_CODE || s == DEC_MID_FIRST ||
                       s == DEC_DELIVER || s == DEC_DRAIN || s == DEC_MID_CLEAR || s == DEC_DONE,
                   "unknown decoder state");
}

Decoded CheckedDecode(const Bytes &stream, const DecodeConfig &c) {
    Decoded d;
    Holder holder(c.moveRecord);
    PieceSizer pieces(c.cuts);
    OutSizer outs(c.out);
    OutputBuffer outBuf;
    Bytes piece;  // the current input piece, in a block of exactly its size
    std::size_t pos = 0;
    std::size_t piecesGiven = 0;
    const std::size_t outCap = kLongestString * (stream.size() * 8 / 9 + 2);

    auto nextPiece = [&]() {
        const std::size_t n = pieces.Next(stream.size() - pos);
        piece = Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                      stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        ++piecesGiven;
    };
    auto take = [&](const KelLzwRecord *r, bool whole) {
        const uint8_t *begin = r->outStart;
        const uint8_t *end = whole ? r->outEnd : r->outNext;
        d.out.insert(d.out.end(), begin, end);
        ROBUST_REQUIRE(d.out.size() <= outCap, "more output than the stream can hold");
    };
    auto checkAfterCall = [&](const KelLzwRecord *r) {
        CheckRecord(*r);
        outBuf.CheckGuards();
        d.maxStaged = std::max(d.maxStaged, static_cast<std::size_t>(r->stageWrite - r->stageStart));
        d.maxNextCode = std::max(d.maxNextCode, r->nextCode);
        ROBUST_REQUIRE(static_cast<std::size_t>(d.calls) <= piecesGiven + d.out.size() + 4,
                       "calls that make no progress");
    };

    KelLzwRecord *r = holder.Get();
    ROBUST_REQUIRE(KelLzwDecodeInit(r, c.mode) == LZW_OK, "init");
    KelLzwDecodeSetBitsPerSample(r, c.layout.bitsPerSample);
    KelLzwDecodeSetSamplesPerPixel(r, c.layout.samplesPerPixel);
    r->rowPixels = c.rowPixels;
    nextPiece();
    KelLzwDecodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    auto newOutput = [&](KelLzwRecord *rr) {
        const std::size_t n = outs.Next();
        KelLzwDecodeInitOutputData(rr, static_cast<uint32_t>(n), outBuf.Give(n, c.guarded));
    };
    newOutput(r);

    for (;;) {
        ++d.calls;
        r = holder.Get();
        const int32_t res = KelLzwDecode(r);
        checkAfterCall(r);
        if (res == LZW_OUTPUT_FULL) {
            const bool whole = r->outNext == r->outStart;
            const std::size_t before = d.out.size();
            take(r, whole);
            ROBUST_REQUIRE(d.out.size() > before, "LZW_OUTPUT_FULL without output");
            newOutput(r);
            continue;
        }
        if (res == LZW_NEED_INPUT) {
            ROBUST_REQUIRE(r->inLeft == 0, "LZW_NEED_INPUT with input left");
            ROBUST_REQUIRE(r->state != DEC_DONE, "LZW_NEED_INPUT when finished");
            take(r, false);
            newOutput(r);
            if (pos < stream.size()) {
                nextPiece();
                r->inStart = piece.data();
                r->inNext = piece.data();
                r->inEnd = piece.data() + piece.size();
                r->inLeft = static_cast<uint16_t>(piece.size());
                continue;
            }
            d.end = End::kFlushed;
            for (;;) {
                ++d.calls;
                r = holder.Get();
                const int32_t f = KelLzwDecodeFlush(r);
                checkAfterCall(r);
                if (f == LZW_OUTPUT_FULL) {
                    const std::size_t before = d.out.size();
                    take(r, true);
                    ROBUST_REQUIRE(d.out.size() > before, "flush LZW_OUTPUT_FULL without output");
                    newOutput(r);
                    continue;
                }
                ROBUST_REQUIRE(f == LZW_OK, "flush result");
                take(r, false);
                ROBUST_REQUIRE(r->stageRead == r->stageWrite, "flush left bytes staged");
                break;
            }
            break;
        }
        ROBUST_REQUIRE(res == LZW_END_OF_DATA || res == LZW_ERR_CODE, "unexpected decode result");
        take(r, false);
        ROBUST_REQUIRE(r->state == DEC_DONE, "not finished after the last result");
        d.end = res == LZW_END_OF_DATA ? End::kEndOfData : End::kErrCode;
        // Once finished, every further call ends the same way and changes
        // nothing.
        newOutput(r);
        for (int again = 0; again < 2; ++again) {
            r = holder.Get();
            const uint8_t *outNext = r->outNext;
            const uint8_t *inNext = r->inNext;
            ROBUST_REQUIRE(KelLzwDecode(r) == LZW_END_OF_DATA, "call after the end");
            ROBUST_REQUIRE(r->outNext == outNext && r->inNext == inNext && r->state == DEC_DONE,
                           "call after the end changed the record");
        }
        break;
    }
    ROBUST_REQUIRE(std::equal(piece.begin(), piece.end(),
                              stream.begin() + static_cast<std::ptrdiff_t>(pos - piece.size())),
                   "input piece changed");
    r = holder.Get();
    KelLzwDecodeDone(r);
    return d;
}

// Runs the checked loop; a broken invariant becomes a test failure naming
// the case.
bool RunChecked(const Bytes &stream, const DecodeConfig &c, Decoded &d, const std::string &label) {
    try {
        d = CheckedDecode(stream, c);
        return true;
    } catch (const std::exception &e) {
        ADD_FAILURE() << label << " [" << c.Describe() << "] stream of " << stream.size()
                      << " bytes: " << e.what();
        return false;
    }
}

Cuts RandomCuts(std::mt19937 &rng) {
    switch (rng() % 6) {
    case 0: return Cuts::Whole();
    case 1: return Cuts::Fixed(1);
    case 2: return Cuts::Fixed(1 + rng() % 700);
    case 3: return Cuts::Fixed(rng() % 2 ? 8192 : 32000);  // read without the end tests
    default: return Cuts::Random(1 + rng() % 3000, static_cast<uint32_t>(rng()));
    }
}

OutPlan RandomOut(std::mt19937 &rng) {
    OutPlan p;
    p.seed = static_cast<uint32_t>(rng());
    switch (rng() % 5) {
    case 0: p.size = 1; break;
    case 1: p.size = 1 + rng() % 64; break;
    case 2: p.size = 65535; break;
    default:
        p.size = 1 + rng() % 9000;
        p.random = true;
        break;
    }
    return p;
}

DecodeConfig RandomMode3(std::mt19937 &rng) {
    DecodeConfig c;
    c.mode = LZW_MODE_TIFF_PREDICTOR;
    c.layout = kLayouts[rng() % (sizeof kLayouts / sizeof kLayouts[0])];
    switch (rng() % 4) {
    case 0: c.rowPixels = 0; break;
    case 1: c.rowPixels = static_cast<uint16_t>(1 + 2 * (rng() % 40)); break;  // odd widths
    case 2: c.rowPixels = static_cast<uint16_t>(1 + rng() % 3000); break;
    default: c.rowPixels = c.layout.maxRowPixels; break;
    }
    return c;
}

// Decodes a stream of unknown quality several ways and holds them to each
// other: the output and the ending must not depend on the sizes of the
// output buffers, on moving the record or on guard bytes, and mode 3 must
// give the mode-2 bytes with the differencing undone (the input cut the
// same way, since the end tests look at the ends of input pieces).
Decoded CrossCheck(const Bytes &stream, std::mt19937 &rng, const std::string &label) {
    DecodeConfig base;
    base.cuts = RandomCuts(rng);
    Decoded ref;
    if (!RunChecked(stream, base, ref, label + " reference")) return ref;

    DecodeConfig m2 = base;
    m2.out = RandomOut(rng);
    m2.guarded = rng() % 2 == 0;
    m2.moveRecord = rng() % 3 == 0;
    Decoded d2;
    if (RunChecked(stream, m2, d2, label)) {
        EXPECT_EQ(EndName(d2.end), std::string(EndName(ref.end))) << label << " [" << m2.Describe() << "]";
        EXPECT_TRUE(d2.out == ref.out) << label << " [" << m2.Describe() << "] " << d2.out.size() << " vs "
                                       << ref.out.size() << " bytes";
    }

    DecodeConfig m3 = RandomMode3(rng);
    m3.cuts = base.cuts;
    m3.out = RandomOut(rng);
    m3.guarded = rng() % 2 == 0;
    m3.moveRecord = rng() % 3 == 0;
    Decoded d3;
    if (RunChecked(stream, m3, d3, label)) {
        EXPECT_EQ(EndName(d3.end), std::string(EndName(ref.end))) << label << " [" << m3.Describe() << "]";
        const Bytes want = ReferenceUndo(ref.out, m3.layout.bitsPerSample * m3.layout.samplesPerPixel, m3.rowPixels);
        EXPECT_TRUE(d3.out == want) << label << " [" << m3.Describe() << "] " << d3.out.size() << " vs "
                                    << want.size() << " bytes";
    }
    return ref;
}

// What a batch of streams reached, so that a generator that stops reaching
// the deep states shows up as a failure rather than as weaker tests.
struct Reach {
    int ends[3] = {0, 0, 0};
    int fullTables = 0;
    void Add(const Decoded &d) {
        ++ends[static_cast<int>(d.end)];
        if (d.maxNextCode == 4096) ++fullTables;
    }
};

Bytes SomeData(std::mt19937 &rng) {
    const std::size_t n = rng() % 12000;
    const uint32_t seed = static_cast<uint32_t>(rng());
    switch (rng() % 5) {
    case 0: return rivurov_test::RandomBytes(n, seed);
    case 1: return rivurov_test::Runs(n, seed);
    case 2: return rivurov_test::Gradient(1 + n % 97, 1 + n / 97 % 60, 1 + seed % 4);
    case 3: return rivurov_test::PhotoLike(1 + n % 131, 1 + n / 131 % 40, 1 + seed % 4, seed);
    default: {
        // A few distinct bytes: long strings, many codes equal to nextCode.
        Bytes b(n);
        for (auto &x : b) x = static_cast<uint8_t>(rng() % 3 == 0 ? 'b' : 'a');
        return b;
    }
    }
}

Bytes Mutate(Bytes s, std::mt19937 &rng) {
    const unsigned edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 5) {
        case 0: s[at] = static_cast<uint8_t>(s[at] ^ (1u << (rng() % 8))); break;
        case 1: s[at] = static_cast<uint8_t>(rng()); break;
        case 2: s.resize(at); break;
        case 3: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
        default: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// Random and damaged streams.

TEST(DecodeBadInput, RandomBytes) {
    std::mt19937 rng(1001);
    const int n = 150 * StressScale();
    for (int i = 0; i < n; ++i) {
        Bytes s = rivurov_test::RandomBytes(rng() % 3000, static_cast<uint32_t>(rng()));
        // Half of them start with a clear code, to get past the first code.
        if (i % 2 == 0 && s.size() >= 2) {
            s[0] = 0x80;
            s[1] &= 0x7F;
        }
        CrossCheck(s, rng, "random bytes #" + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST(DecodeBadInput, RandomCodeWalks) {
    std::mt19937 rng(2002);
    const int n = 120 * StressScale();
    Reach reach;
    for (int i = 0; i < n; ++i) {
        const Bytes s = RandomCodeStream(rng, i % 4 == 0 ? 9000 : 1500);
        reach.Add(CrossCheck(s, rng, "code walk #" + std::to_string(i)));
        if (HasFailure()) return;
    }
    EXPECT_GT(reach.ends[static_cast<int>(End::kEndOfData)], 0);
    EXPECT_GT(reach.ends[static_cast<int>(End::kErrCode)], 0);
    EXPECT_GT(reach.ends[static_cast<int>(End::kFlushed)], 0);
    EXPECT_GT(reach.fullTables, 0);
}

TEST(DecodeBadInput, MutatedValidStreams) {
    std::mt19937 rng(3003);
    const int n = 120 * StressScale();
    Reach reach;
    for (int i = 0; i < n; ++i) {
        const Bytes data = SomeData(rng);
        const Bytes valid = rivurov_test::EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
        const Bytes s = Mutate(valid, rng);
        reach.Add(CrossCheck(s, rng, "mutated #" + std::to_string(i)));
        if (HasFailure()) return;
    }
    EXPECT_GT(reach.ends[static_cast<int>(End::kEndOfData)], 0);
    EXPECT_GT(reach.ends[static_cast<int>(End::kErrCode)], 0);
    EXPECT_GT(reach.ends[static_cast<int>(End::kFlushed)], 0);
}

// A valid stream cut short decodes to a prefix of its data, whatever the
// cuts: there is no invalid code in it, only an early end.
TEST(DecodeBadInput, TruncatedValidStreamsGiveAPrefix) {
    std::mt19937 rng(4004);
    const int n = 80 * StressScale();
    for (int i = 0; i < n; ++i) {
        const Bytes data = SomeData(rng);
        Bytes s = rivurov_test::EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
        s.resize(s.empty() ? 0 : rng() % s.size());
        DecodeConfig c = rng() % 2 ? DecodeConfig{} : RandomMode3(rng);
        c.cuts = RandomCuts(rng);
        c.out = RandomOut(rng);
        c.guarded = rng() % 2 == 0;
        Decoded d;
        if (!RunChecked(s, c, d, "truncated #" + std::to_string(i))) return;
        EXPECT_NE(d.end, End::kErrCode) << "truncated #" << i << " [" << c.Describe() << "]";
        const Bytes want = c.mode == LZW_MODE_TIFF
                               ? data
                               : ReferenceUndo(data, c.layout.bitsPerSample * c.layout.samplesPerPixel, c.rowPixels);
        ASSERT_LE(d.out.size(), want.size()) << "truncated #" << i;
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), want.begin()))
            << "truncated #" << i << " [" << c.Describe() << "] is not a prefix of its data";
        if (HasFailure()) return;
    }
}

// A first code other than the clear code ends at once, with nothing
// delivered, and the decoder stays finished.
TEST(DecodeBadInput, FirstCodeNotClear) {
    const int firsts[] = {0, 97, 255, kEnd, 258, 300, 511};
    for (int first : firsts) {
        const Bytes s = PackForDecoder({first, 97, kEnd});
        for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
            for (std::size_t cut : {std::size_t{0}, std::size_t{1}}) {
                DecodeConfig c;
                c.mode = mode;
                c.cuts = cut ? Cuts::Fixed(cut) : Cuts::Whole();
                Decoded d;
                if (!RunChecked(s, c, d, "first code " + std::to_string(first))) return;
                EXPECT_EQ(d.end, End::kErrCode) << first;
                EXPECT_TRUE(d.out.empty()) << first;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Clear, root, clear, root, ...: each pair stages one byte and adds no
// entry. The bytes must be delivered as the staging area fills, not pile up
// past it.

struct ClearRootCase {
    std::size_t pairs;
    bool endCode;
};

Bytes ClearRootStream(const ClearRootCase &k, Bytes &roots) {
    std::mt19937 rng(static_cast<uint32_t>(k.pairs));
    MsbBitWriter w;
    roots.clear();
    for (std::size_t i = 0; i < k.pairs; ++i) {
        const uint8_t root = static_cast<uint8_t>(i % 3 == 0 ? rng() : i);
        roots.push_back(root);
        w.Put(kClear, 9);
        w.Put(root, 9);
    }
    if (k.endCode) w.Put(kEnd, 9);
    return w.Finish();
}

void PrintTo(const ClearRootCase &k, std::ostream *os) {
    *os << k.pairs << " pairs" << (k.endCode ? " and an end code" : "");
}

class ClearRootStress : public ::testing::TestWithParam<ClearRootCase> {};

TEST_P(ClearRootStress, StagingStaysBoundedAndEveryRootArrives) {
    Bytes roots;
    const Bytes s = ClearRootStream(GetParam(), roots);
    // Pieces below 65,536 bytes: whole where the stream fits, else large
    // pieces; and 1-byte pieces for the smaller stream.
    std::vector<Cuts> cutsList{Cuts::Fixed(std::min<std::size_t>(s.size(), 40000))};
    if (GetParam().pairs <= 10000) cutsList.push_back(Cuts::Random(97, 5));

    struct M { uint8_t mode; Layout layout; uint16_t rowPixels; };
    const M modes[] = {
        {LZW_MODE_TIFF, {8, 1, 65535}, 0},
        {LZW_MODE_TIFF_PREDICTOR, {8, 1, 65535}, 0},
        {LZW_MODE_TIFF_PREDICTOR, {8, 1, 65535}, 33},
        {LZW_MODE_TIFF_PREDICTOR, {8, 3, 21845}, 7},
        {LZW_MODE_TIFF_PREDICTOR, {1, 1, 65528}, 13},
        {LZW_MODE_TIFF_PREDICTOR, {4, 1, 65534}, 0},
        {LZW_MODE_TIFF_PREDICTOR, {8, 4, 16383}, 5},
        {LZW_MODE_TIFF_PREDICTOR, {1, 3, 65535}, 0},
    };
    for (const Cuts &cuts : cutsList) {
        for (const M &m : modes) {
            for (std::size_t outSize : {std::size_t{1}, std::size_t{7}, std::size_t{65535}}) {
                DecodeConfig c;
                c.mode = m.mode;
                c.layout = m.layout;
                c.rowPixels = m.rowPixels;
                c.cuts = cuts;
                c.out.size = outSize;
                c.guarded = outSize == 7;
                Decoded d;
                if (!RunChecked(s, c, d, "clear/root " + std::to_string(GetParam().pairs))) return;
                EXPECT_EQ(d.end, GetParam().endCode ? End::kEndOfData : End::kFlushed) << c.Describe();
                EXPECT_LE(d.maxStaged, std::size_t{4097}) << c.Describe();
                const Bytes want = m.mode == LZW_MODE_TIFF
                                       ? roots
                                       : ReferenceUndo(roots, m.layout.bitsPerSample * m.layout.samplesPerPixel,
                                                       m.rowPixels);
                ASSERT_EQ(d.out.size(), want.size()) << c.Describe();
                ASSERT_TRUE(d.out == want) << c.Describe();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ClearRootStress,
                         ::testing::Values(ClearRootCase{10000, true}, ClearRootCase{10000, false},
                                           ClearRootCase{20000, true}, ClearRootCase{20000, false}),
                         [](const ::testing::TestParamInfo<ClearRootCase> &i) {
                             return std::to_string(i.param.pairs) + (i.param.endCode ? "_end" : "_noend");
                         });

// The rule itself, in the smallest case: the mode-3 decoder delivers as
// soon as more than 4,096 bytes are staged, also when the byte that crossed
// the line was a root after a clear code.
TEST(ClearRootStress, DeliversOnceMoreThan4096Staged) {
    ClearRootCase k{4097, false};
    Bytes roots;
    const Bytes s = ClearRootStream(k, roots);
    Holder h(false);
    KelLzwRecord *r = h.Get();
    ASSERT_EQ(KelLzwDecodeInit(r, LZW_MODE_TIFF_PREDICTOR), LZW_OK);
    KelLzwDecodeSetBitsPerSample(r, 8);
    KelLzwDecodeSetSamplesPerPixel(r, 1);
    Bytes in(s);
    Bytes out(65535);
    KelLzwDecodeInitInputData(r, static_cast<uint32_t>(in.size()), in.data());
    KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(out.size()), out.data());
    EXPECT_EQ(KelLzwDecode(r), LZW_NEED_INPUT);
    EXPECT_EQ(r->outNext - r->outStart, 4097);
    EXPECT_EQ(r->stageWrite, r->stageStart);
    EXPECT_TRUE(std::equal(roots.begin(), roots.end(), out.begin()));
    KelLzwDecodeDone(r);
}

// ---------------------------------------------------------------------------
// A table that fills without a clear code. The code after the one that adds
// entry 4095 needs an entry the table cannot take: everything decoded before
// it is delivered, then LZW_ERR_CODE, and the decoder stays finished.

struct FullTableCase {
    const char *name;
    bool longStrings;  // codes equal to nextCode (strings grow) instead of roots
    int offending;     // the code sent to the full table
    bool moreAfter;    // further codes after the offending one
};

// The codes and the bytes they stand for, up to the entry 4095.
void FullTableStream(const FullTableCase &k, std::vector<int> &codes, Bytes &want) {
    codes.assign({kClear});
    want.clear();
    DecoderView v;
    v.Saw(kClear);
    std::mt19937 rng(77);
    Bytes prev;
    while (v.NextCode() < 4096) {
        int c;
        Bytes str;
        if (k.longStrings && !v.AfterClear()) {
            c = v.NextCode();  // the previous string and its own first byte
            str = prev;
            str.push_back(prev[0]);
        } else {
            c = static_cast<int>(rng() % 256);
            str.assign(1, static_cast<uint8_t>(c));
        }
        codes.push_back(c);
        v.Saw(c);
        want.insert(want.end(), str.begin(), str.end());
        prev = str;
    }
    codes.push_back(k.offending);
    if (k.moreAfter) codes.insert(codes.end(), {97, 98, 4000, kClear, 99, kEnd});
}

void PrintTo(const FullTableCase &k, std::ostream *os) { *os << k.name; }

class FullTable : public ::testing::TestWithParam<FullTableCase> {};

TEST_P(FullTable, DeliversEverythingBeforeThenFails) {
    std::vector<int> codes;
    Bytes want;
    FullTableStream(GetParam(), codes, want);
    const Bytes s = PackForDecoder(codes);
    const bool big = want.size() > 100000;
    std::vector<std::size_t> outSizes{65535, 4099};
    if (!big) outSizes.insert(outSizes.end(), {1, 7});
    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        for (std::size_t outSize : outSizes) {
            for (const Cuts &cuts : {Cuts::Whole(), Cuts::Random(300, 9)}) {
                DecodeConfig c;
                c.mode = mode;
                c.cuts = cuts;
                c.out.size = outSize;
                c.guarded = outSize == 7;
                Decoded d;
                if (!RunChecked(s, c, d, GetParam().name)) return;
                EXPECT_EQ(d.end, End::kErrCode) << c.Describe();
                ASSERT_EQ(d.out.size(), want.size()) << c.Describe();
                ASSERT_TRUE(d.out == want) << c.Describe();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, FullTable,
                         ::testing::Values(FullTableCase{"root", false, 65, false},
                                           FullTableCase{"defined_entry", false, 3000, false},
                                           FullTableCase{"last_entry", false, 4095, true},
                                           FullTableCase{"root_then_more", false, 0, true},
                                           FullTableCase{"long_strings", true, 4095, false},
                                           FullTableCase{"long_strings_root", true, 97, true}),
                         [](const ::testing::TestParamInfo<FullTableCase> &i) { return i.param.name; });

// A clear code is what a full table needs: decoding goes on after it.
TEST(FullTable, ClearAtFullTableStillDecodes) {
    const FullTableCase k{"clear", false, kClear, false};
    std::vector<int> codes;
    Bytes want;
    FullTableStream(k, codes, want);
    codes.insert(codes.end(), {120, 121, kEnd});
    want.insert(want.end(), {120, 121});
    const Bytes s = PackForDecoder(codes);
    DecodeConfig c;
    c.out.size = 5;
    Decoded d;
    if (!RunChecked(s, c, d, "clear at a full table")) return;
    EXPECT_EQ(d.end, End::kEndOfData);
    EXPECT_TRUE(d.out == want);
}

// ---------------------------------------------------------------------------
// An invalid code right after a delivery that emptied the staging area: the
// call returns LZW_ERR_CODE at once, and the bytes it delivered before are
// its output, between outStart and outNext.
TEST(DecodeBadInput, InvalidCodeRightAfterABatch) {
    // 3,000 roots after one clear, then two-byte entries until more than
    // 4,096 bytes are staged and the batch goes out; then a code beyond the
    // table.
    std::vector<int> codes{kClear};
    DecoderView v;
    v.Saw(kClear);
    Bytes want;
    for (int i = 0; i < 3000; ++i) {
        const int c = i % 200;
        codes.push_back(c);
        v.Saw(c);
        want.push_back(static_cast<uint8_t>(c));
    }
    // Strings of two bytes until just past 4,096 staged bytes.
    int e = 258;
    while (want.size() <= 4096) {
        codes.push_back(e);
        v.Saw(e);
        want.push_back(static_cast<uint8_t>((e - 258) % 200));
        want.push_back(static_cast<uint8_t>((e - 257) % 200));
        ++e;
    }
    codes.push_back(v.NextCode() + 5);
    const Bytes s = PackForDecoder(codes);
    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        DecodeConfig c;
        c.mode = mode;
        Decoded d;
        if (!RunChecked(s, c, d, "invalid after a batch")) return;
        EXPECT_EQ(d.end, End::kErrCode);
        EXPECT_TRUE(d.out == want) << d.out.size() << " vs " << want.size();
    }
}

// ---------------------------------------------------------------------------
// The encoder, cut every way, with the record moved between calls.

Bytes CheckedEncode(const Bytes &data, const Cuts &cuts, const OutPlan &plan, bool moveRecord) {
    Holder holder(moveRecord);
    PieceSizer pieces(cuts);
    OutSizer outs(plan);
    OutputBuffer outBuf;
    Bytes piece;
    Bytes out;
    std::size_t pos = 0;
    auto nextPiece = [&]() {
        const std::size_t n = pieces.Next(data.size() - pos);
        piece = Bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    };
    auto newOutput = [&](KelLzwRecord *r) {
        const std::size_t n = outs.Next();
        KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(n), outBuf.Give(n, false));
    };
    auto check = [&](const KelLzwRecord *r) {
        ROBUST_REQUIRE(Addr(r->outStart) <= Addr(r->outNext) && Addr(r->outNext) <= Addr(r->outEnd),
                       "encoder output pointers out of order");
        ROBUST_REQUIRE(Addr(r->inStart) <= Addr(r->inNext) && Addr(r->inNext) <= Addr(r->inEnd),
                       "encoder input pointers out of order");
    };
    const std::size_t limit = 4 * data.size() + 64;
    std::size_t calls = 0;

    KelLzwRecord *r = holder.Get();
    ROBUST_REQUIRE(KelLzwEncodeInit(r, LZW_MODE_TIFF) == LZW_OK, "init");
    nextPiece();
    KelLzwEncodeInitInputData(r, static_cast<uint32_t>(piece.size()), piece.data());
    newOutput(r);
    for (;;) {
        ROBUST_REQUIRE(++calls <= limit, "encoder does not finish");
        r = holder.Get();
        const int32_t res = KelLzwEncode(r);
        check(r);
        if (res == LZW_OUTPUT_FULL) {
            ROBUST_REQUIRE(r->outNext == r->outStart, "full output not reset");
            out.insert(out.end(), r->outStart, r->outEnd);
            newOutput(r);
            continue;
        }
        ROBUST_REQUIRE(res == LZW_NEED_INPUT, "encode result");
        ROBUST_REQUIRE(r->inNext == r->inEnd, "LZW_NEED_INPUT with input left");
        if (pos == data.size()) break;
        nextPiece();
        r->inStart = piece.data();
        r->inNext = piece.data();
        r->inEnd = piece.data() + piece.size();
        r->inLeft = static_cast<uint16_t>(piece.size());
    }
    for (;;) {
        ROBUST_REQUIRE(++calls <= limit, "done does not finish");
        r = holder.Get();
        const int32_t res = KelLzwEncodeDone(r);
        check(r);
        if (res == LZW_OUTPUT_FULL) {
            out.insert(out.end(), r->outStart, r->outEnd);
            newOutput(r);
            continue;
        }
        ROBUST_REQUIRE(res == LZW_OK, "done result");
        out.insert(out.end(), r->outStart, r->outNext);
        break;
    }
    ROBUST_REQUIRE(r->prefix == nullptr, "block not released");
    return out;
}

TEST(EncodeRobustness, RoundTripThroughAnyCuts) {
    std::mt19937 rng(5005);
    const int n = 60 * StressScale();
    for (int i = 0; i < n; ++i) {
        const Bytes data = SomeData(rng);
        const Bytes whole = rivurov_test::EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
        Cuts cuts = RandomCuts(rng);
        OutPlan plan = RandomOut(rng);
        const bool move = rng() % 2 == 0;
        Bytes s;
        try {
            s = CheckedEncode(data, cuts, plan, move);
        } catch (const std::exception &e) {
            FAIL() << "encode #" << i << ": " << e.what();
        }
        // The same stream, however it was cut.
        ASSERT_TRUE(s == whole) << "encode #" << i << " cuts " << cuts.kind << "/" << cuts.size << " out "
                                << plan.size;
        ASSERT_LT(s.size(), std::size_t{65536});
        DecodeConfig c;
        Decoded d;
        if (!RunChecked(s, c, d, "round trip #" + std::to_string(i))) return;
        // A stream of exactly 8,192 bytes is read without the end tests: a
        // narrowed end code is then an invalid code, after all the data.
        if (s.size() != 8192 && s.size() != 32000) {
            EXPECT_NE(d.end, End::kErrCode) << i;
        }
        ASSERT_TRUE(d.out == data) << "round trip #" << i << ": " << d.out.size() << " of " << data.size();
    }
}

}  // namespace
