// The corpus of real streams: strips written by real TIFF encoders and GIF
// images written by real GIF encoders, with the exact bytes a decoder must
// deliver (MANIFEST.tsv describes each vector). Every vector is its own
// test, decoded through pieces below 65,536 bytes in several ways. The
// directory is taken from the environment variable RIVUROV_CORPUS_DIR when
// set, else from the build; without it the tests skip, saying so.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interop/code_scan.h"
#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

struct Vector {
    std::string name;
    int mode = 0;
    uint32_t bits = 8;
    uint32_t samples = 1;
    uint32_t row = 0;
};

std::string CorpusDir() {
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    if (env && *env) return env;
    return RIVUROV_CORPUS_DIR;
}

bool ReadFile(const std::string &path, Bytes &out) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    out.resize(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    return static_cast<bool>(f.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(out.size())));
}

bool FileExists(const std::string &path) { return static_cast<bool>(std::ifstream(path, std::ios::binary)); }

bool HaveCorpus() { return FileExists(CorpusDir() + "/MANIFEST.tsv"); }

// name mode bits samples row width height kind producer source
std::vector<Vector> LoadManifest() {
    std::vector<Vector> v;
    std::ifstream f(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(f, line)) return v;  // header
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string name, mode, bits, samples, row;
        if (!std::getline(in, name, '\t') || !std::getline(in, mode, '\t') || !std::getline(in, bits, '\t') ||
            !std::getline(in, samples, '\t') || !std::getline(in, row, '\t'))
            continue;
        Vector e;
        e.name = name;
        e.mode = std::atoi(mode.c_str());
        e.bits = static_cast<uint32_t>(std::strtoul(bits.c_str(), nullptr, 10));
        e.samples = static_cast<uint32_t>(std::strtoul(samples.c_str(), nullptr, 10));
        e.row = static_cast<uint32_t>(std::strtoul(row.c_str(), nullptr, 10));
        v.push_back(e);
    }
    return v;
}

const std::vector<Vector> &Manifest() {
    static const std::vector<Vector> m = LoadManifest();
    return m;
}

std::vector<Vector> VectorsOfModes(int a, int b) {
    std::vector<Vector> v;
    for (const Vector &e : Manifest())
        if (e.mode == a || e.mode == b) v.push_back(e);
    return v;
}

DecodeSetup SetupFor(const Vector &v) {
    DecodeSetup s;
    s.mode = static_cast<uint8_t>(v.mode);
    s.bitsPerSample = v.bits;
    s.samplesPerPixel = v.samples;
    s.rowPixels = static_cast<uint16_t>(v.row);
    return s;
}

void PrintTo(const Vector &v, std::ostream *os) { *os << v.name; }

std::string TestName(const testing::TestParamInfo<Vector> &info) {
    std::string n = info.param.name;
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// The presence of the corpus, and a manifest whose files all exist. When
// the directory is absent this reports the skip, since the per-vector tests
// below then have no instances.
TEST(Corpus, ManifestAndFilesArePresent) {
    if (!HaveCorpus()) GTEST_SKIP() << "corpus not found at " << CorpusDir() << " (set RIVUROV_CORPUS_DIR)";
    ASSERT_FALSE(VectorsOfModes(2, 3).empty()) << "no TIFF-order vectors in the manifest";
    for (const Vector &v : Manifest()) {
        EXPECT_TRUE(FileExists(CorpusDir() + "/" + v.name + ".lzw")) << v.name << ".lzw";
        EXPECT_TRUE(FileExists(CorpusDir() + "/" + v.name + ".out")) << v.name << ".out";
        EXPECT_TRUE(v.mode >= 1 && v.mode <= 3) << v.name;
    }
}

// GIF-order vectors (mode 1): every one decodes exactly, whatever the
// cuts. GIF order has no look-alike end codes to steer clear of. A stream
// whose end code ends on its last bit (m1-8-edge-endalign-*-pillow) ends
// with LZW_NEED_INPUT and the flush.
class GifCorpusVector : public ::testing::TestWithParam<Vector> {
protected:
    void SetUp() override {
        if (!HaveCorpus()) GTEST_SKIP() << "corpus not found at " << CorpusDir();
        const std::string base = CorpusDir() + "/" + GetParam().name;
        ASSERT_TRUE(ReadFile(base + ".lzw", stream_)) << base << ".lzw";
        ASSERT_TRUE(ReadFile(base + ".out", want_)) << base << ".out";
    }
    void Expect(Cuts in, std::size_t out, bool outRandom, bool move) {
        const DecodeOutcome o = DecodeStream(SetupFor(GetParam()), stream_, in, out, outRandom, move);
        EXPECT_TRUE(o.result == LZW_END_OF_DATA || (o.result == LZW_NEED_INPUT && o.flushed))
            << "result " << o.result;
        EXPECT_TRUE(SameBytes(o.out, want_));
    }

    Bytes stream_, want_;
};

TEST_P(GifCorpusVector, DecodesExactly) {
    {
        SCOPED_TRACE("pieces of 65535, output 65535");
        Expect(Cuts::Whole(), 65535, false, false);
    }
    {
        SCOPED_TRACE("random pieces to 4096, random output to 4096, record moved");
        Expect(Cuts::Random(4096, 17), 4096, true, true);
    }
    if (stream_.size() > 64 * 1024 || want_.size() > 256 * 1024) return;
    {
        SCOPED_TRACE("1-byte pieces");
        Expect(Cuts::Fixed(1), 65535, false, false);
    }
    {
        SCOPED_TRACE("pieces of 65535, 1-byte output");
        Expect(Cuts::Whole(), 1, false, false);
    }
    {
        SCOPED_TRACE("random pieces to 16, random output to 64, record moved");
        Expect(Cuts::Random(16, 41), 64, true, true);
    }
}

INSTANTIATE_TEST_SUITE_P(GifOrder, GifCorpusVector, ::testing::ValuesIn(VectorsOfModes(1, 1)), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GifCorpusVector);

class CorpusVector : public ::testing::TestWithParam<Vector> {
protected:
    void SetUp() override {
        if (!HaveCorpus()) GTEST_SKIP() << "corpus not found at " << CorpusDir();
        const std::string base = CorpusDir() + "/" + GetParam().name;
        ASSERT_TRUE(ReadFile(base + ".lzw", stream_)) << base << ".lzw";
        ASSERT_TRUE(ReadFile(base + ".out", want_)) << base << ".out";
        scan_ = ScanTiffOrderStream(stream_);
    }

    bool Small() const { return stream_.size() <= 64 * 1024 && want_.size() <= 256 * 1024; }

    Bytes stream_, want_;
    CodeScan scan_;
};

// Random cuts keep off the look-alike end codes (see code_scan.h), so that
// they run every vector to its end: m3-photo-rgb-ladybird-strips-s1 holds a
// data code that ends the stream when a piece stops right after it (about
// one seed in nine of the 16-byte random cuts does), which the test below
// pins. Fixed cuts that land there expect that early end.
TEST_P(CorpusVector, DecodesExactly) {
    const DecodeSetup setup = SetupFor(GetParam());
    {
        SCOPED_TRACE("pieces of 65535, output 65535");
        ExpectDecodes(setup, stream_, scan_, Cuts::Whole(), 65535, false, want_);
    }
    {
        SCOPED_TRACE("random pieces to 4096, random output to 4096");
        ExpectDecodes(setup, stream_, scan_, Cuts::Random(4096, 17), 4096, true, want_);
    }
    {
        SCOPED_TRACE("random pieces to 65535, output 65535");
        ExpectDecodes(setup, stream_, scan_, Cuts::Random(65535, 29), 65535, false, want_);
    }
    {
        // Outputs large enough for decoding straight into them, and the
        // switch back to staging as their room runs out.
        SCOPED_TRACE("random pieces to 65535, random output to 65535");
        ExpectDecodes(setup, stream_, scan_, Cuts::Random(65535, 31), 65535, true, want_);
    }
    if (!Small()) return;
    {
        // Every boundary: on m3-photo-rgb-ladybird-strips-s1 one of them is
        // right after the look-alike code, and the stream ends there.
        SCOPED_TRACE("1-byte pieces");
        ExpectDecodes(setup, stream_, scan_, Cuts::Fixed(1), 65535, false, want_);
    }
    {
        SCOPED_TRACE("pieces of 65535, 1-byte output");
        ExpectDecodes(setup, stream_, scan_, Cuts::Whole(), 1, false, want_);
    }
    {
        SCOPED_TRACE("random pieces to 16, random output to 64");
        ExpectDecodes(setup, stream_, scan_, Cuts::Random(16, 41), 64, true, want_);
    }
}

INSTANTIATE_TEST_SUITE_P(TiffOrder, CorpusVector, ::testing::ValuesIn(VectorsOfModes(2, 3)), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusVector);

// A piece that stops right after a data code equal to twice the end code,
// read as one of the first two codes after a width growth and followed only
// by zero bits, ends the stream there: that is how the decoder recognises
// writers whose end code is one bit narrow. Everything before that code is
// delivered. One byte later the stream decodes in full.
TEST(CorpusLookAlike, PieceEndingRightAfterTheLookAlikeCodeEndsTheStream) {
    if (!HaveCorpus()) GTEST_SKIP() << "corpus not found at " << CorpusDir();
    const char *const kName = "m3-photo-rgb-ladybird-strips-s1";
    const Vector *v = nullptr;
    for (const Vector &e : Manifest())
        if (e.name == kName) v = &e;
    if (!v) GTEST_SKIP() << kName << " is not in this corpus";
    Bytes stream, want;
    ASSERT_TRUE(ReadFile(CorpusDir() + "/" + kName + ".lzw", stream));
    ASSERT_TRUE(ReadFile(CorpusDir() + "/" + kName + ".out", want));
    const CodeScan scan = ScanTiffOrderStream(stream);
    ASSERT_TRUE(scan.reachedEnd);
    ASSERT_EQ(scan.lookAlikes.size(), 1u);
    const LookAlikeCut &h = scan.lookAlikes[0];
    ASSERT_TRUE(h.whole);
    ASSERT_LT(h.cutAt + 1, stream.size());
    const DecodeSetup setup = SetupFor(*v);
    for (const uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        SCOPED_TRACE(mode == LZW_MODE_TIFF ? "mode 2" : "mode 3");
        DecodeSetup s = setup;
        s.mode = mode;
        const Bytes full = DecodeStream(s, stream, Cuts::Whole(), 65535).out;
        ASSERT_EQ(full.size(), want.size());
        if (mode == LZW_MODE_TIFF_PREDICTOR) {
            EXPECT_TRUE(SameBytes(full, want));
        }

        const DecodeOutcome early = DecodeStream(s, stream, Cuts::Fixed(h.cutAt), 65535);
        EXPECT_EQ(early.result, LZW_END_OF_DATA);
        EXPECT_TRUE(SameBytes(early.out, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(h.bytesBefore))));
        EXPECT_LT(h.bytesBefore, full.size());

        const DecodeOutcome later = DecodeStream(s, stream, Cuts::Fixed(h.cutAt + 1), 65535);
        EXPECT_EQ(later.result, LZW_END_OF_DATA);
        EXPECT_TRUE(SameBytes(later.out, full));
    }
}

}  // namespace
