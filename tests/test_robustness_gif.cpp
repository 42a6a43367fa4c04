// Robustness of GIF-order decoding (mode 1) at bad input, at every depth,
// with and without rows, through random cuts.
//
// Each run goes through the checked call loop of stream_checks.h: the
// record is checked after every call (pointers inside their buffers, the
// staging bound, the code space, the partly filled byte and the row count,
// progress), input pieces and output buffers live in heap blocks of exactly
// their size (or with guard bytes), and the record may move between calls.
// GIF order makes no guesses at the ends of input pieces, so what a stream
// decodes to does not depend on how it is cut: every run is also held to the
// plain reference decoder of gif_reference.h, bytes and ending.
//
// Iteration counts are small; RIVUROV_STRESS_ITERATIONS=N multiplies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "gif_reference.h"
#include "lzw_driver.h"
#include "stream_checks.h"

namespace {

using rivurov_test::Bytes;
using rivurov_test::Cuts;
using rivurov_test::Decoded;
using rivurov_test::End;
using rivurov_test::GifCodeSpace;
using rivurov_test::GifDecoded;
using rivurov_test::GifDecoderView;
using rivurov_test::GifEnd;
using rivurov_test::GifEncodeOptions;
using rivurov_test::PieceSizer;

using rivurov_test::Mutate;
using rivurov_test::StressScale;

// (The depths one byte a pixel below 8 bits come after the others.)
const uint32_t kDepths[] = {1, 2, 4, 8, 3, 5, 6, 7};

[[noreturn]] void Fail(const char *what, const char *cond) {
    throw std::runtime_error(std::string(what) + " (" + cond + ")");
}

struct OutPlan {
    std::size_t size = 65535;
    bool random = false;
    uint32_t seed = 3;
};

struct GifRun : rivurov_test::DecodeRun {
    Cuts cuts = Cuts::Whole();
    OutPlan out;

    std::string Describe() const {
        std::ostringstream s;
        s << layout.bitsPerSample << " bits, rowPixels " << rowPixels << ", cuts " << cuts.kind << "/" << cuts.size
          << "/" << cuts.seed << ", out " << out.size << (out.random ? " random" : "") << "/" << out.seed
          << (guarded ? ", guarded" : "") << (moveRecord ? ", moved" : "");
        return s.str();
    }
};

GifRun RandomRun(std::mt19937 &rng, uint32_t bps) {
    GifRun c;
    c.mode = LZW_MODE_GIF;
    c.layout = {bps, 1, 65535};
    if (bps != 8) {
        switch (rng() % 4) {
        case 0: c.rowPixels = 0; break;
        case 1: c.rowPixels = static_cast<uint16_t>(1 + rng() % 9); break;
        case 2: c.rowPixels = static_cast<uint16_t>(1 + rng() % 3000); break;
        default: c.rowPixels = static_cast<uint16_t>(65535 - rng() % 8); break;
        }
    }
    switch (rng() % 5) {
    case 0: c.cuts = Cuts::Whole(); break;
    case 1: c.cuts = Cuts::Fixed(1); break;
    case 2: c.cuts = Cuts::Fixed(1 + rng() % 700); break;
    default: c.cuts = Cuts::Random(1 + rng() % 3000, static_cast<uint32_t>(rng())); break;
    }
    c.out.seed = static_cast<uint32_t>(rng());
    switch (rng() % 5) {
    case 0: c.out.size = 1; break;
    case 1: c.out.size = 1 + rng() % 64; break;
    case 2: c.out.size = 65535; break;
    default:
        c.out.size = 1 + rng() % 9000;
        c.out.random = true;
        break;
    }
    c.guarded = rng() % 2 == 0;
    c.moveRecord = rng() % 3 == 0;
    return c;
}

bool Matches(End e, GifEnd g) {
    switch (e) {
    case End::kEndOfData: return g == GifEnd::kEndCode;
    case End::kErrCode: return g == GifEnd::kErrAtOnce || g == GifEnd::kErrWound;
    case End::kFlushed: return g == GifEnd::kRanOut;
    case End::kStopped: return false;
    }
    return false;
}

const char *EndName(End e) {
    switch (e) {
    case End::kEndOfData: return "END_OF_DATA";
    case End::kErrCode: return "ERR_CODE";
    case End::kFlushed: return "flushed";
    case End::kStopped: return "stopped";
    }
    return "?";
}

// One checked run, held to the reference. Runs whose output grows past a
// budget (long strings, rows of one pixel) are stopped there and compared
// as far as they got. Returns what the reference saw.
GifDecoded CheckOne(const Bytes &stream, const GifRun &c, const std::string &label, Decoded *got = nullptr) {
    const uint32_t bps = c.layout.bitsPerSample;
    const std::size_t budget = c.out.size < 64 ? 300000 : 6000000;
    const GifDecoded ref = rivurov_test::GifDecodeReference(bps, stream, 8 * budget + 4096 * 8);
    const Bytes want = ref.end == GifEnd::kErrAtOnce
                           ? Bytes{}
                           : rivurov_test::PackPixelsReference(bps, ref.pixels, c.rowPixels).bytes;
    Decoded d;
    try {
        PieceSizer pieces(c.cuts);
        std::mt19937 outRng(c.out.seed);
        d = rivurov_test::CheckedDecode(
            stream, c, [&](std::size_t remaining) { return pieces.Next(remaining); },
            [&] {
                return c.out.random ? std::uniform_int_distribution<std::size_t>(1, c.out.size)(outRng) : c.out.size;
            },
            budget, Fail);
    } catch (const std::exception &e) {
        ADD_FAILURE() << label << " [" << c.Describe() << "] stream of " << stream.size() << " bytes: " << e.what();
        return ref;
    }
    if (got) *got = d;
    if (d.end == End::kStopped || ref.end == GifEnd::kStopped) {
        // The reference stops past the budget, the decoder at it: the
        // decoder's bytes come first.
        const std::size_t n = std::min(d.out.size(), want.size());
        EXPECT_GE(want.size(), d.out.size() - std::min(d.out.size(), std::size_t{4096})) << label;
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + static_cast<std::ptrdiff_t>(n), want.begin()))
            << label << " [" << c.Describe() << "] differs from the reference within the first " << n << " bytes";
        return ref;
    }
    EXPECT_TRUE(Matches(d.end, ref.end)) << label << " [" << c.Describe() << "] ended " << EndName(d.end)
                                         << ", the reference " << rivurov_test::GifEndName(ref.end);
    EXPECT_TRUE(d.out == want) << label << " [" << c.Describe() << "] " << d.out.size() << " bytes, the reference "
                               << want.size();
    return ref;
}

// What a batch reached, so that a generator that stops reaching the deep
// states shows up as a failure rather than as weaker tests.
struct Reach {
    int ends[5] = {0, 0, 0, 0, 0};
    int fullTables = 0;
    void Add(const GifDecoded &d) {
        ++ends[static_cast<int>(d.end)];
        if (d.maxNextCode == 4096) ++fullTables;
    }
    int Of(GifEnd e) const { return ends[static_cast<int>(e)]; }
};

// A random walk through the code space of a depth: mostly codes a decoder
// accepts, now and then a clear code, an end code or anything at all; some
// walks begin with a root instead of the clear code, and at a full table
// some go on with codes that add nothing.
Bytes RandomGifCodeStream(std::mt19937 &rng, uint32_t bps, std::size_t maxCodes) {
    GifDecoderView v(bps);
    const GifCodeSpace &cs = v.Space();
    std::vector<int> codes;
    if (rng() % 5 != 0) codes.push_back(cs.clear);
    for (int c : codes) v.Saw(c);
    const std::size_t n = 1 + rng() % maxCodes;
    const bool clean = rng() % 3 == 0;
    const unsigned clearOdds = clean ? 0 : 1 + static_cast<unsigned>(rng() % 3000);
    const unsigned badOdds = clean ? 0 : 1 + static_cast<unsigned>(rng() % 4000);
    const unsigned deferOdds = static_cast<unsigned>(rng() % 8);  // 0: clear a full table at once
    for (std::size_t i = 0; i < n; ++i) {
        int c;
        const unsigned pick = static_cast<unsigned>(rng() % 10000);
        if (pick < clearOdds / 10) {
            c = cs.clear;
        } else if (pick < clearOdds / 10 + badOdds / 20) {
            c = static_cast<int>(rng() % (1u << v.Width()));
        } else if (v.AfterClear()) {
            c = static_cast<int>(rng() % static_cast<unsigned>(cs.clear));
        } else if (v.NextCode() == 4096) {
            c = deferOdds == 0 || rng() % (deferOdds * 200) == 0 ? cs.clear : static_cast<int>(rng() % 4096);
            if (c == cs.eoi) c = 0;
        } else if (rng() % 4 == 0) {
            c = v.NextCode();
        } else {
            c = static_cast<int>(rng() % static_cast<unsigned>(v.NextCode()));
            if (c == cs.clear || c == cs.eoi) c = static_cast<int>(rng() % static_cast<unsigned>(cs.clear));
        }
        codes.push_back(c);
        v.Saw(c);
    }
    if (rng() % 2 == 0) codes.push_back(cs.eoi);
    return rivurov_test::PackGifCodes(bps, codes);
}

std::vector<uint8_t> SomePixels(std::mt19937 &rng, uint32_t bps) {
    const unsigned values = bps == 1 ? 2 : 1u << bps;
    const std::size_t n = rng() % 40000;
    std::vector<uint8_t> px(n);
    switch (rng() % 4) {
    case 0:
        for (auto &v : px) v = static_cast<uint8_t>(rng() % values);
        break;
    case 1: {
        std::size_t i = 0;
        while (i < n) {
            const uint8_t v = static_cast<uint8_t>(rng() % values);
            for (std::size_t k = 1 + rng() % 500; k-- && i < n;) px[i++] = v;
        }
        break;
    }
    case 2: {
        const std::size_t w = 1 + rng() % 300;
        for (std::size_t i = 0; i < n; ++i) px[i] = static_cast<uint8_t>((i % w / 7 + i / w / 3) % values);
        break;
    }
    default:
        for (auto &v : px) v = static_cast<uint8_t>(rng() % 3 == 0 ? 1 % values : 0);
        break;
    }
    return px;
}

Bytes SomeValidStream(std::mt19937 &rng, uint32_t bps, std::vector<uint8_t> *pixels = nullptr) {
    const std::vector<uint8_t> px = SomePixels(rng, bps);
    GifEncodeOptions o;
    o.leadingClear = rng() % 4 != 0;
    o.deferClear = rng() % 3 == 0 ? static_cast<int>(rng() % 2000) - 1 : 0;
    if (pixels) *pixels = px;
    return rivurov_test::GifEncodeReference(bps, px, o);
}

// ---------------------------------------------------------------------------

TEST(GifBadInput, RandomBytes) {
    std::mt19937 rng(6006);
    const int n = 60 * StressScale();
    for (uint32_t bps : kDepths) {
        const GifCodeSpace cs(bps);
        for (int i = 0; i < n; ++i) {
            Bytes s = rivurov_test::RandomBytes(rng() % 3000, static_cast<uint32_t>(rng()));
            // Half of them start with a clear code, to get past the first code.
            if (i % 2 == 0 && s.size() >= 2) {
                const uint32_t mask = (1u << cs.initialWidth) - 1;
                const uint32_t first = (s[0] | (uint32_t{s[1]} << 8)) & ~mask;
                const uint32_t v = first | static_cast<uint32_t>(cs.clear);
                s[0] = static_cast<uint8_t>(v);
                s[1] = static_cast<uint8_t>(v >> 8);
            }
            CheckOne(s, RandomRun(rng, bps), std::to_string(bps) + " bits, random bytes #" + std::to_string(i));
            if (HasFailure()) return;
        }
    }
}

TEST(GifBadInput, RandomCodeWalks) {
    std::mt19937 rng(7007);
    for (uint32_t bps : kDepths) {
        // (Twice as many walks one byte a pixel below 8 bits, so that some
        // of them fill the table.)
        const int n = 50 * StressScale() * (bps == 8 || 8 % bps == 0 ? 1 : 2);
        Reach reach;
        for (int i = 0; i < n; ++i) {
            const Bytes s = RandomGifCodeStream(rng, bps, i % 4 == 0 ? 12000 : 1500);
            reach.Add(CheckOne(s, RandomRun(rng, bps), std::to_string(bps) + " bits, code walk #" + std::to_string(i)));
            if (HasFailure()) return;
        }
        EXPECT_GT(reach.Of(GifEnd::kEndCode), 0) << bps;
        EXPECT_GT(reach.Of(GifEnd::kErrWound), 0) << bps;
        EXPECT_GT(reach.Of(GifEnd::kRanOut), 0) << bps;
        EXPECT_GT(reach.fullTables, 0) << bps;
    }
}

TEST(GifBadInput, MutatedValidStreams) {
    std::mt19937 rng(8008);
    const int n = 50 * StressScale();
    for (uint32_t bps : kDepths) {
        Reach reach;
        for (int i = 0; i < n; ++i) {
            const Bytes s = Mutate(SomeValidStream(rng, bps), rng);
            reach.Add(CheckOne(s, RandomRun(rng, bps), std::to_string(bps) + " bits, mutated #" + std::to_string(i)));
            if (HasFailure()) return;
        }
        EXPECT_GT(reach.Of(GifEnd::kEndCode), 0) << bps;
        EXPECT_GT(reach.Of(GifEnd::kErrWound) + reach.Of(GifEnd::kErrAtOnce), 0) << bps;
        EXPECT_GT(reach.Of(GifEnd::kRanOut), 0) << bps;
    }
}

// A valid stream cut short decodes to a prefix of its pixels, packed as
// such: there is no invalid code in it, only an early end.
TEST(GifBadInput, TruncatedValidStreamsGiveAPrefix) {
    std::mt19937 rng(9009);
    const int n = 40 * StressScale();
    for (uint32_t bps : kDepths) {
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> px;
            Bytes s = SomeValidStream(rng, bps, &px);
            s.resize(s.empty() ? 0 : rng() % s.size());
            const std::string label = std::to_string(bps) + " bits, truncated #" + std::to_string(i);
            const GifRun c = RandomRun(rng, bps);
            Decoded d;
            const GifDecoded ref = CheckOne(s, c, label, &d);
            if (HasFailure()) return;
            if (ref.end == GifEnd::kStopped) continue;
            EXPECT_EQ(ref.end, GifEnd::kRanOut) << label;
            ASSERT_LE(ref.pixels.size(), px.size()) << label;
            EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), px.begin())) << label;
            EXPECT_TRUE(d.end == End::kFlushed || d.end == End::kStopped) << label;
        }
    }
}

// ---------------------------------------------------------------------------
// Clear code, root, clear code, root, ...: each pair places one pixel and
// adds no entry. At 1 bit, 65,537 pairs of 3-bit codes: more pixels than the
// 16-bit row counter counts, and with a row of one pixel more bytes than an
// output buffer holds. The bytes must go out as the staging area fills.

struct FloodCase {
    uint32_t bps;
    std::size_t pairs;
    bool endCode;
};

Bytes FloodStream(const FloodCase &k, std::vector<uint8_t> &roots) {
    const GifCodeSpace cs(k.bps);
    std::mt19937 rng(static_cast<uint32_t>(k.pairs + k.bps));
    rivurov_test::LsbWriter w;
    roots.clear();
    for (std::size_t i = 0; i < k.pairs; ++i) {
        const uint8_t root = static_cast<uint8_t>(i % 3 == 0 ? rng() % static_cast<unsigned>(cs.clear) : i % static_cast<std::size_t>(cs.clear));
        roots.push_back(root);
        w.Put(cs.clear, cs.initialWidth);
        w.Put(root, cs.initialWidth);
    }
    if (k.endCode) w.Put(cs.eoi, cs.initialWidth);
    return w.Finish();
}

void PrintTo(const FloodCase &k, std::ostream *os) {
    *os << k.bps << " bits, " << k.pairs << " pairs" << (k.endCode ? " and an end code" : "");
}

class ClearRootFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(ClearRootFlood, StagingStaysBoundedAndEveryPixelArrives) {
    const FloodCase &k = GetParam();
    std::vector<uint8_t> roots;
    const Bytes s = FloodStream(k, roots);
    ASSERT_LT(s.size(), std::size_t{65536});
    std::vector<uint16_t> rows = {0};
    if (k.bps != 8) rows.insert(rows.end(), {1, 7, 65535});
    for (uint16_t rowPixels : rows) {
        const Bytes want = rivurov_test::PackPixelsReference(k.bps, roots, rowPixels).bytes;
        for (const Cuts &cuts : {Cuts::Whole(), Cuts::Random(97, 5)}) {
            for (std::size_t outSize : {std::size_t{1}, std::size_t{7}, std::size_t{65535}}) {
                if (outSize == 1 && cuts.kind != Cuts::kWhole) continue;
                GifRun c;
                c.mode = LZW_MODE_GIF;
                c.layout = {k.bps, 1, 65535};
                c.rowPixels = rowPixels;
                c.cuts = cuts;
                c.out.size = outSize;
                c.guarded = outSize == 7;
                Decoded d;
                CheckOne(s, c, "flood", &d);
                if (HasFailure()) return;
                EXPECT_EQ(d.end, k.endCode ? End::kEndOfData : End::kFlushed) << c.Describe();
                // One pixel per code: the staged bytes are delivered as soon
                // as there are more than 4,096 of them.
                EXPECT_LE(d.maxStaged, std::size_t{4097}) << c.Describe();
                ASSERT_EQ(d.out.size(), want.size()) << c.Describe();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ClearRootFlood,
                         ::testing::Values(FloodCase{1, 65537, true}, FloodCase{1, 65537, false},
                                           FloodCase{2, 40000, true}, FloodCase{4, 30000, false},
                                           FloodCase{8, 20000, true}),
                         [](const ::testing::TestParamInfo<FloodCase> &i) {
                             return std::to_string(i.param.bps) + "_bits_" + std::to_string(i.param.pairs) +
                                    (i.param.endCode ? "_end" : "_noend");
                         });

// ---------------------------------------------------------------------------
// A first code other than a clear code or a root ends at once, with
// nothing delivered, whatever the cuts.
TEST(GifBadInput, FirstCodeNeitherClearNorRoot) {
    for (uint32_t bps : kDepths) {
        const GifCodeSpace cs(bps);
        for (int first : {cs.eoi, cs.eoi + 1, (1 << cs.initialWidth) - 1}) {
            const Bytes s = rivurov_test::PackGifCodes(bps, {first, 1, 0, cs.eoi});
            for (const Cuts &cuts : {Cuts::Whole(), Cuts::Fixed(1)}) {
                GifRun c;
                c.mode = LZW_MODE_GIF;
                c.layout = {bps, 1, 65535};
                c.rowPixels = bps == 8 ? 0 : 5;
                c.cuts = cuts;
                Decoded d;
                const GifDecoded ref = CheckOne(s, c, "first code " + std::to_string(first), &d);
                EXPECT_EQ(ref.end, GifEnd::kErrAtOnce);
                EXPECT_EQ(d.end, End::kErrCode);
                EXPECT_TRUE(d.out.empty());
            }
        }
    }
}

}  // namespace
