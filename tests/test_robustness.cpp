// Robustness at bad input, and at every way of cutting a stream.
//
// The decoder is driven here by the checked call loop of stream_checks.h
// rather than DecodeStream, so that the record is checked after every single
// call: the buffer pointers stay inside their buffers, the staging area never
// grows past its 8,192 bytes, the code space stays in range, every
// LZW_OUTPUT_FULL hands over at least one byte and every LZW_NEED_INPUT has
// used up its piece (so a run cannot loop). Input pieces and output buffers
// live in heap blocks of exactly their size, so an address sanitizer build
// catches any access past them; some runs use guard bytes around the output
// instead, which catch stray writes in a build without one.
//
// Iteration counts are small; RIVUROV_STRESS_ITERATIONS=N multiplies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzw_driver.h"
#include "reference_lzw.h"
#include "rivurov.h"
#include "stream_checks.h"

namespace {

using rivurov_test::Bytes;
using rivurov_test::Cuts;
using rivurov_test::Decoded;
using rivurov_test::End;
using rivurov_test::kLayoutCount;
using rivurov_test::kLayouts;
using rivurov_test::Layout;
using rivurov_test::PieceSizer;
using rivurov_test::RecordHolder;
using rivurov_test::ReferenceUndo;

constexpr int kClear = 256;
constexpr int kEnd = 257;

using rivurov_test::Mutate;
using rivurov_test::StressScale;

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
// Checked decode runs: how each is set up and cut.

struct OutPlan {
    std::size_t size = 65535;
    bool random = false;  // sizes 1 .. size
    uint32_t seed = 3;
};

// The run (mode, layout, guards, moving the record) and how it is cut.
struct DecodeConfig : rivurov_test::DecodeRun {
    Cuts cuts = Cuts::Whole();
    OutPlan out;

    std::string Describe() const {
        std::ostringstream s;
        s << "mode " << int{mode} << " bps " << layout.bitsPerSample << " spp " << layout.samplesPerPixel
          << " rowPixels " << rowPixels << " cuts " << cuts.kind << "/" << cuts.size << "/" << cuts.seed
          << " out " << out.size << (out.random ? " random" : "") << "/" << out.seed
          << (guarded ? " guarded" : "") << (moveRecord ? " moved" : "");
        return s.str();
    }
};

const char *EndName(End e) {
    switch (e) {
    case End::kEndOfData: return "END_OF_DATA";
    case End::kErrCode: return "ERR_CODE";
    case End::kFlushed: return "flushed";
    case End::kStopped: return "stopped";
    }
    return "?";
}

// A broken check throws, to become a test failure naming the case.
[[noreturn]] void Fail(const char *what, const char *cond) {
    throw std::runtime_error(std::string(what) + " (" + cond + ")");
}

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

// Runs the checked loop; a broken invariant becomes a test failure naming
// the case.
bool RunChecked(const Bytes &stream, const DecodeConfig &c, Decoded &d, const std::string &label) {
    try {
        PieceSizer pieces(c.cuts);
        OutSizer outs(c.out);
        d = rivurov_test::CheckedDecode(
            stream, c, [&](std::size_t remaining) { return pieces.Next(remaining); }, [&] { return outs.Next(); },
            rivurov_test::kNoBudget, Fail);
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
    c.layout = kLayouts[rng() % kLayoutCount];
    switch (rng() % 4) {
    case 0: c.rowPixels = 0; break;
    case 1: c.rowPixels = static_cast<uint16_t>(1 + 2 * (rng() % 40)); break;  // odd widths
    case 2: c.rowPixels = static_cast<uint16_t>(1 + rng() % 3000); break;
    default: c.rowPixels = c.layout.maxRowPixels; break;
    }
    return c;
}

// The stream in one piece holds to a plain reference decoder: every byte
// decoded before the first bad code (or up to the end code, or as far as
// the stream goes), and the same ending.
void CheckAgainstReference(const Bytes &stream, const std::string &label) {
    if (stream.size() > 65535) return;  // one piece only
    Decoded d;
    if (!RunChecked(stream, DecodeConfig{}, d, label + " whole")) return;
    const rivurov_test::ReferenceDecoded want = rivurov_test::ReferenceTiffDecode(stream);
    const End wantEnd = want.end == rivurov_test::ReferenceDecoded::kEndOfData ? End::kEndOfData
                        : want.end == rivurov_test::ReferenceDecoded::kErrCode ? End::kErrCode
                                                                              : End::kFlushed;
    EXPECT_EQ(EndName(d.end), std::string(EndName(wantEnd))) << label << " after " << want.codes << " codes";
    EXPECT_TRUE(d.out == want.out) << label << ": " << d.out.size() << " bytes, the reference " << want.out.size();
}

// Decodes a stream of unknown quality several ways and holds them to each
// other: the output and the ending must not depend on the sizes of the
// output buffers, on moving the record or on guard bytes, and mode 3 must
// give the mode-2 bytes with the differencing undone (the input cut the
// same way, since the end tests look at the ends of input pieces). In one
// piece it must agree with the reference decoder.
Decoded CrossCheck(const Bytes &stream, std::mt19937 &rng, const std::string &label) {
    CheckAgainstReference(stream, label);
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
    RecordHolder h(false);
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
    PieceSizer pieces(cuts);
    OutSizer outs(plan);
    return rivurov_test::CheckedEncode(
        data, [&](std::size_t remaining) { return pieces.Next(remaining); }, [&] { return outs.Next(); },
        moveRecord, Fail);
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
