// The rivurov tool: exit statuses and outputs of encode and decode (corpus
// streams, round trips, damaged and cut streams, bad arguments), and of the
// tiff, gif and demo commands on files written by libtiff and giflib.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "cpp_test_util.h"
#include "image_files.h"
#include "lzw_driver.h"
#include "rivurov.hpp"

namespace {

using rivurov_test_cpp::Bytes;
using rivurov_test_cpp::ReadBytes;
using rivurov_test_cpp::WriteBytes;

#if defined(RIVUROV_TOOL)

// A status of -1 means that no command has been run.
struct Result {
    int status = -1;
    std::string out, err;
};

class Tool : public ::testing::Test {
protected:
    void SetUp() override { dir_ = rivurov_test_cpp::TempDir("tool"); }
    // The path comes back without quotes; the commands put it in single quotes for the shell.
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs `rivurov ARGS` through the shell (ARGS may redirect standard
    // input and output); its standard output and error are kept unless ARGS
    // redirects them.
    Result Run(const std::string &args) {
        const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
        const std::string cmd = std::string("'") + RIVUROV_TOOL + "' " + args + " > '" + out + "' 2> '" + err + "'";
        Result r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        Bytes b;
        if (ReadBytes(out, &b)) r.out.assign(b.begin(), b.end());
        if (ReadBytes(err, &b)) r.err.assign(b.begin(), b.end());
        return r;
    }
    // Like Run, standard output to a file.
    Result RunTo(const std::string &args, const std::string &output) {
        return RunRedirected(args, "> '" + output + "'");
    }
    // Runs `rivurov ARGS REDIRECT`, standard error kept: REDIRECT is what
    // becomes of standard output (a file, /dev/full, a closed descriptor).
    Result RunRedirected(const std::string &args, const std::string &redirect) {
        const std::string err = Path("stderr.txt");
        const std::string cmd = std::string("'") + RIVUROV_TOOL + "' " + args + " " + redirect + " 2> '" + err + "'";
        Result r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        Bytes b;
        if (ReadBytes(err, &b)) r.err.assign(b.begin(), b.end());
        return r;
    }
    Bytes File(const std::string &name) {
        Bytes b;
        EXPECT_TRUE(ReadBytes(Path(name), &b)) << name;
        return b;
    }
    static int Count(const std::string &text, const std::string &what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::string dir_;
};

TEST_F(Tool, HelpVersionAndBadArguments) {
    Result r = Run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("exit status"), std::string::npos);
    EXPECT_NE(r.out.find("examples"), std::string::npos);
    r = Run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rivurov " + std::to_string(RIVUROV_VERSION_MAJOR) + "." + std::to_string(RIVUROV_VERSION_MINOR) +
                         "." + std::to_string(RIVUROV_VERSION_PATCH) + "\n");
    WriteBytes(Path("x"), Bytes{1, 2, 3});
    const char *bad[] = {
        "",
        "frobnicate",
        "decode --order jpeg x",
        "decode --bits",
        "decode --bits 8x x",
        "decode --row -3 x",
        "decode --predictor 3 --bits 8 --row 4 x",
        "decode --predictor 2 --bits 16 x",
        "decode --order gif --bits 9 x",
        "decode --order gif --bits 0 x",
        "decode --size 10 --max-size 20 x",
        "encode --max-size 20 x",
        "decode --order gif --predictor 2 --row 4 x",
        "encode --size 10 x",
        "encode --predictor 2 --bits 4 --row 8 x",
        "decode x y z",
        "decode --quux x",
        "demo 12",
        "tiff",
        "gif",
    };
    for (const char *args : bad) {
        r = Run(std::string(args) + " -o '" + Path("o") + "'");
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find("rivurov"), std::string::npos) << args;
        EXPECT_EQ(Count(r.err, "\n"), std::string(args).empty() ? Count(r.err, "\n") : 1) << args << ": " << r.err;
    }
    r = Run("decode '" + Path("missing") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("missing"), std::string::npos);
    r = Run("encode '" + Path("x") + "' -o '" + Path("no/such/dir") + "'");
    EXPECT_EQ(r.status, 6);
}

// Encode and decode through files and pipes, in every order and depth; the
// streams are the library's own.
TEST_F(Tool, RoundTripsInEveryOrder) {
    struct Case {
        std::string args;
        rivurov::Format format;
        Bytes data;
    };
    const Bytes photo = rivurov_test::PhotoLike(321, 250, 3, 4);  // 240,750 bytes
    std::vector<Case> cases = {
        {"", rivurov::Format::tiff(), photo},
        {"--predictor 2 --bits 8 --samples 3 --row 321", rivurov::Format::tiff_predictor(8, 3, 321), photo},
        {"--predictor 2 --bits 8 --samples 5 --row 107", rivurov::Format::tiff_predictor(8, 5, 107),
         Bytes(photo.begin(), photo.begin() + 107 * 5 * 400)},
    };
    if (rivurov_test_cpp::GifOrderAvailable()) {
        for (unsigned bits : {1u, 2u, 4u, 8u})
            cases.push_back({"--order gif --bits " + std::to_string(bits) + " --row 333", rivurov::Format::gif(bits, 333),
                             rivurov_test_cpp::PackedImage(333, 200, bits, bits)});
        // One byte a pixel below 2^bits.
        for (unsigned bits : {3u, 5u, 6u, 7u}) {
            Bytes indices = rivurov_test_cpp::PackedImage(333, 200, 8, bits);
            for (uint8_t &v : indices) v = static_cast<uint8_t>(v >> (8 - bits));
            cases.push_back({"--order gif --bits " + std::to_string(bits), rivurov::Format::gif(bits), indices});
        }
    }
    for (const Case &c : cases) {
        WriteBytes(Path("in.raw"), c.data);
        Result r = Run("encode " + c.args + " '" + Path("in.raw") + "' '" + Path("s.lzw") + "'");
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(File("s.lzw"), rivurov::encode(c.data, c.format)) << c.args;
        // Standard input to standard output.
        r = RunTo("decode " + c.args + " < '" + Path("s.lzw") + "'", Path("back.raw"));
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(File("back.raw"), c.data) << c.args;
        r = Run("decode -q --size " + std::to_string(c.data.size()) + " " + c.args + " '" + Path("s.lzw") + "' -o '" +
                Path("back2.raw") + "'");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(File("back2.raw"), c.data) << c.args;
    }
    // Wider samples: the predictor passes around the codec.
    struct Wide {
        std::string args;
        unsigned bits;
        int predictor;
        rivurov::ByteOrder order;
    };
    const Wide wide[] = {
        {"--predictor 2 --bits 16 --row 100 --byte-order big", 16, 2, rivurov::ByteOrder::big},
        {"--predictor 2 --bits 32 --samples 2 --row 50", 32, 2, rivurov::ByteOrder::little},
        {"--predictor 3 --bits 32 --row 100", 32, 3, rivurov::ByteOrder::little},
        {"--predictor 3 --bits 64 --row 25 --byte-order big", 64, 3, rivurov::ByteOrder::big},
    };
    for (const Wide &w : wide) {
        Bytes data(80000);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(std::lround(40 * std::sin(static_cast<double>(i) / 300.0)) +
                                           static_cast<long>(i % 8 == 0 ? i / 2000 : 0));
        WriteBytes(Path("w.raw"), data);
        Result r = Run("encode " + w.args + " '" + Path("w.raw") + "' '" + Path("w.lzw") + "'");
        ASSERT_EQ(r.status, 0) << w.args << ": " << r.err;
        r = Run("decode " + w.args + " '" + Path("w.lzw") + "' '" + Path("w.back") + "'");
        EXPECT_EQ(r.status, 0) << w.args << ": " << r.err;
        EXPECT_EQ(File("w.back"), data) << w.args;
        // The stream holds the transformed samples: mode 2 shows them.
        Bytes transformed = data;
        const rivurov::SampleLayout l{w.bits, w.args.find("--samples 2") != std::string::npos ? 2u : 1u,
                                      w.args.find("--row 100") != std::string::npos ? 100u
                                      : w.args.find("--row 50") != std::string::npos ? 50u
                                                                                     : 25u,
                                      w.order};
        if (w.predictor == 2) rivurov::apply_horizontal_predictor(transformed, l);
        else rivurov::apply_float_predictor(transformed, l);
        EXPECT_EQ(rivurov::decode(File("w.lzw")), transformed) << w.args;
    }
}

// Damaged, cut and short streams: the status, the message and the bytes
// decoded before the fault in the output.
TEST_F(Tool, StreamFaults) {
    const Bytes data = rivurov_test::PhotoLike(100, 300, 1, 8);
    const Bytes s = rivurov::encode(data);
    WriteBytes(Path("bad.lzw"), Bytes{0x00, 0x00, 0x00, 0x00});
    Result r = Run("decode '" + Path("bad.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("input byte 1"), std::string::npos) << r.err;
    EXPECT_TRUE(File("o").empty());

    WriteBytes(Path("cut.lzw"), Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2)));
    for (const std::string &size : std::vector<std::string>{"", "--size " + std::to_string(data.size())}) {
        r = Run("decode " + size + " '" + Path("cut.lzw") + "' -o '" + Path("o") + "'");
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("without its end code"), std::string::npos) << r.err;
        const Bytes got = File("o");
        EXPECT_GT(got.size(), data.size() / 4);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
    WriteBytes(Path("s.lzw"), s);
    r = Run("decode --size " + std::to_string(data.size() + 1) + " '" + Path("s.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(File("o"), data);
    r = Run("decode --size 1000 '" + Path("s.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File("o"), Bytes(data.begin(), data.begin() + 1000));
    // A bound on what a stream without --size may decode to: the bytes up to
    // it are written.
    r = Run("decode --max-size 1000 '" + Path("s.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("--max-size"), std::string::npos) << r.err;
    EXPECT_EQ(File("o"), Bytes(data.begin(), data.begin() + 1000));
    r = Run("decode --max-size " + std::to_string(data.size()) + " '" + Path("s.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File("o"), data);
    // An index the code size cannot hold: refused with its place in the
    // input.
    if (rivurov_test_cpp::GifOrderAvailable()) {
        Bytes indices(3000, 5);
        indices[1234] = 8;
        WriteBytes(Path("i.raw"), indices);
        r = Run("encode --order gif --bits 3 '" + Path("i.raw") + "' -o '" + Path("o") + "'");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("1234"), std::string::npos) << r.err;
        // The stream written ends before it.
        EXPECT_EQ(rivurov::decode(File("o"), rivurov::Format::gif(3)), Bytes(indices.begin(), indices.begin() + 1234));
    }
    // Junk after the end code is not read.
    Bytes junk = s;
    junk.insert(junk.end(), 1000, 0xFF);
    WriteBytes(Path("junk.lzw"), junk);
    r = Run("decode '" + Path("junk.lzw") + "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File("o"), data);
}

// Every corpus vector, decoded by the tool with its expected size.
TEST_F(Tool, CorpusVectors) {
    const auto vectors = rivurov_test_cpp::CorpusVectors();
    if (vectors.empty()) GTEST_SKIP() << "corpus not found at " << rivurov_test_cpp::CorpusDir();
    const bool gif = rivurov_test_cpp::GifOrderAvailable();
    int done = 0;
    for (const auto &v : vectors) {
        std::string args;
        // Mode 1 needs the GIF options and mode 3 the predictor options. Other vectors run with no
        // options, as plain TIFF order.
        if (v.mode == 1) {
            // Leaves out this vector only, so a build without GIF order still checks the others.
            if (!gif) continue;
            args = "--order gif --bits " + std::to_string(v.bits) + " --row " + std::to_string(v.row);
        } else if (v.mode == 3) {
            args = "--predictor 2 --bits " + std::to_string(v.bits) + " --samples " + std::to_string(v.samples) +
                   " --row " + std::to_string(v.row);
        }
        const std::string in = rivurov_test_cpp::CorpusDir() + "/" + v.name + ".lzw";
        const Result r = Run("decode " + args + " --size " + std::to_string(v.out.size()) + " '" + in + "' -o '" +
                             Path("o") + "'");
        EXPECT_EQ(r.status, 0) << v.name << ": " << r.err;
        EXPECT_EQ(File("o"), v.out) << v.name;
        ++done;
    }
    // Without this, a corpus that is nearly empty or mostly passed over would count as a success.
    EXPECT_GT(done, 100);
}

// Our own streams whose end code came out one bit narrower than a reader
// following the width rule expects (the last data code was written as the
// table reached a width step, and the end code ends on the stream's last
// bit): decode without --size takes them as complete. The lengths swept put
// the last code at the first width steps; the C interface alone asks for
// more input there, which shows that the sweep reaches such an ending.
TEST_F(Tool, OwnStreamsWithANarrowEndCode) {
    struct Order {
        std::string args;
        rivurov::Format format;
        rivurov_test::DecodeSetup setup;
        std::size_t longest;
    };
    std::vector<Order> orders = {{"", rivurov::Format::tiff(), {LZW_MODE_TIFF, 8, 1, 0}, 2400}};
    if (rivurov_test_cpp::GifOrderAvailable())
        for (unsigned bits : {3u, 5u})
            orders.push_back({"--order gif --bits " + std::to_string(bits), rivurov::Format::gif(bits),
                              {LZW_MODE_GIF, bits, 0, 0}, 2400});
    for (const Order &o : orders) {
        int narrow = 0;
        for (std::size_t n = 1; n <= o.longest; ++n) {
            Bytes data = rivurov_test::RandomBytes(n, static_cast<uint32_t>(n));
            for (uint8_t &v : data) v = static_cast<uint8_t>(v >> (8 - o.format.bits_per_sample));
            const Bytes s = rivurov::encode(data, o.format);
            if (rivurov_test::DecodeStream(o.setup, s, rivurov_test::Cuts::Whole(), 65535).result == LZW_END_OF_DATA)
                continue;
            ++narrow;
            WriteBytes(Path("n.lzw"), s);
            const Result r = Run("decode " + o.args + " '" + Path("n.lzw") + "' -o '" + Path("o") + "'");
            EXPECT_EQ(r.status, 0) << o.args << " " << n << ": " << r.err;
            EXPECT_EQ(File("o"), data) << o.args << " " << n;
        }
        EXPECT_GE(narrow, 1) << o.args;
    }
}

TEST_F(Tool, Demo) {
    const Result r = Run("demo 96 40 4");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("checks passed"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, " ok "), rivurov_test_cpp::GifOrderAvailable() ? 12 : 4) << r.out;
    EXPECT_EQ(Count(r.out, "FAILED"), 0);
}

// Output and reports that cannot be written: status 6 from every command,
// whatever it found.
TEST_F(Tool, UnwritableStandardOutput) {
    const bool full = access("/dev/full", W_OK) == 0;
    const Bytes data = rivurov_test::PhotoLike(64, 40, 1, 3);
    WriteBytes(Path("in.raw"), data);
    WriteBytes(Path("s.lzw"), rivurov::encode(data));
    std::vector<std::string> commands = {"--help", "--version", "demo 24 10", "decode '" + Path("s.lzw") + "'",
                                         "encode '" + Path("in.raw") + "'"};
#if defined(RIVUROV_TEST_HAVE_LIBTIFF)
    rivurov_test_cpp::TiffFileLayout plain;
    plain.width = 64;
    plain.height = 40;
    ASSERT_TRUE(rivurov_test_cpp::WriteTiff(Path("ok.tif"), {{plain, data}}));
    commands.push_back("tiff '" + Path("ok.tif") + "'");
#endif
#if defined(RIVUROV_TEST_HAVE_GIFLIB)
    if (rivurov_test_cpp::GifOrderAvailable()) {
        ASSERT_TRUE(rivurov_test_cpp::WriteGif(Path("ok.gif"), {{{64, 40, 8, false}, data}}));
        commands.push_back("gif '" + Path("ok.gif") + "'");
    }
#endif
    for (const std::string &c : commands) {
        // The command itself succeeds where its output can go.
        Result r = RunRedirected(c, "> '" + Path("out") + "'");
        EXPECT_EQ(r.status, 0) << c << ": " << r.err;
        for (const std::string &redirect : {std::string(">&-"), full ? std::string("> /dev/full") : std::string()}) {
            if (redirect.empty()) continue;
            r = RunRedirected(c, redirect);
            EXPECT_EQ(r.status, 6) << c << " " << redirect << ": " << r.err;
            EXPECT_NE(r.err.find("write error"), std::string::npos) << c << " " << redirect << ": " << r.err;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define RIVUROV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIVUROV_TEST_SANITIZED 1
#endif
#endif

// Small files whose headers ask for huge pieces, lie about where their data
// is, or describe rows no strip could hold, and damaged streams that the
// reference reads on through: each is reported by name, a sound file after
// it is still checked, and memory follows the data. The
// tool runs under a 1 GB address-space limit (not under the sanitizers,
// which reserve far more), and its peak resident size is checked too.
TEST_F(Tool, HostileFilesAreReportedAndTheRunGoesOn) {
    struct Case {
        std::string name;
        Bytes file;
        int status;
        std::string says;
    };
    std::vector<Case> cases;
    std::string good_tiff, good_gif;
#if defined(RIVUROV_TEST_HAVE_LIBTIFF)
    {
        using rivurov_test_cpp::kTiffDataOffset;
        using rivurov_test_cpp::TiffEntry;
        const Bytes tiny = rivurov::encode(Bytes(16, 7));
        const Bytes rows = rivurov_test::PhotoLike(40000, 10, 1, 5);
        const Bytes rows_lzw = rivurov::encode(rows);
        const Bytes cut(rows_lzw.begin(), rows_lzw.begin() + static_cast<std::ptrdiff_t>(rows_lzw.size() / 2));
        auto tiff = [](uint32_t w, uint32_t h, uint32_t bits, uint32_t spp, uint32_t predictor, uint32_t count,
                       const Bytes &data, bool tile = false) {
            std::vector<TiffEntry> e = {{256, 4, w},       {257, 4, h},   {258, 3, bits},     {259, 3, 5},
                                        {262, 3, 1},       {277, 3, spp}, {317, 3, predictor}};
            if (tile) {
                e.insert(e.end(), {{322, 4, w}, {323, 4, h}, {324, 4, kTiffDataOffset}, {325, 4, count}});
            } else {
                e.insert(e.end(), {{273, 4, kTiffDataOffset}, {278, 4, h}, {279, 4, count}});
            }
            if (bits == 64) e.push_back({339, 3, 3});  // floating point
            return rivurov_test_cpp::TiffBytes(e, data);
        };
        const uint32_t n = static_cast<uint32_t>(tiny.size());
        const std::string impossible = "impossible (damaged structure)";
        cases = {
            // 1.6 GB of rows from a strip of a few bytes.
            {"huge.tif", tiff(40000, 40000, 8, 1, 1, n, tiny), 8, "not the 1,600,000,000 of its rows"},
            // Rows of 65,535 x 65,535 samples, differenced.
            {"samples.tif", tiff(65535, 4, 8, 65535, 2, n, tiny), 8, impossible},
            // Floating-point rows of 65,535 pixels of 1,000 samples.
            {"float.tif", tiff(65535, 3, 64, 1000, 3, n, tiny), 8, impossible},
            // A 2 GB strip in a file of a few hundred bytes.
            {"past-end.tif", tiff(100, 100, 8, 1, 1, 0x80000000u, tiny), 8, "run past the end of the file"},
            {"tile.tif", tiff(16384, 16384, 8, 1, 1, n, tiny, true), 8, impossible},
            // A possible strip whose data stops half way: both decoders
            // refuse it, after a buffer as large as what was decoded.
            {"cut.tif", tiff(40000, 10, 8, 1, 1, static_cast<uint32_t>(cut.size()), cut), 4, "both refuse it"},
        };
        // A data code at a full table: rivurov refuses it, libtiff reads on;
        // the two agree up to it. (Our stream of random bytes without the
        // clear code that our encoder writes at the full table, the 3,841st
        // code, at bit 43,267; then a strip a little longer than what comes
        // before it, of a size libtiff reads.)
        const Bytes random = rivurov_test::RandomBytes(20000, 5);
        const Bytes full = rivurov::encode(random);
        auto bit = [&full](std::size_t i) { return (full[i / 8] >> (7 - i % 8)) & 1; };
        unsigned code = 0;
        for (std::size_t i = 43267; i < 43267 + 12; ++i) code = code << 1 | static_cast<unsigned>(bit(i));
        ASSERT_EQ(code, 256u);
        Bytes no_clear((full.size() * 8 - 12 + 7) / 8, 0);
        for (std::size_t i = 0, j = 0; i < full.size() * 8; ++i) {
            if (i >= 43267 && i < 43267 + 12) continue;
            no_clear[j / 8] |= static_cast<uint8_t>(bit(i) << (7 - j % 8));
            ++j;
        }
        std::size_t before = 0;
        try {
            rivurov::decode(no_clear);
        } catch (const rivurov::Error &e) {
            EXPECT_EQ(e.kind(), rivurov::Error::Kind::damaged);
            before = e.data().size();
        }
        ASSERT_GT(before, 3000u);
        Bytes full_tiff;
        for (uint32_t w = static_cast<uint32_t>(before) + 1; w < before + 40 && full_tiff.empty(); ++w) {
            const Bytes f = tiff(w, 1, 8, 1, 1, static_cast<uint32_t>(no_clear.size()), no_clear);
            WriteBytes(Path("full.tif"), f);
            Bytes strip;
            if (rivurov_test_cpp::ReadTiffStrip(Path("full.tif"), 0, nullptr, &strip) && strip.size() == w)
                full_tiff = f;
        }
        ASSERT_FALSE(full_tiff.empty()) << "libtiff reads on past a data code at a full table";
        cases.push_back({"full.tif", full_tiff, 3, "libtiff reads on past it (the bytes before it the same)"});

        rivurov_test_cpp::TiffFileLayout plain;
        plain.width = 64;
        plain.height = 40;
        good_tiff = Path("good.tif");
        ASSERT_TRUE(rivurov_test_cpp::WriteTiff(good_tiff, {{plain, rivurov_test::PhotoLike(64, 40, 1, 4)}}));
    }
#endif
#if defined(RIVUROV_TEST_HAVE_GIFLIB)
    if (rivurov_test_cpp::GifOrderAvailable()) {
        const Bytes tiny = rivurov::encode(Bytes(16, 7), rivurov::Format::gif(8));
        const Bytes pixels = rivurov_test::PhotoLike(3000, 1000, 1, 6);
        const Bytes lzw = rivurov::encode(pixels, rivurov::Format::gif(8));
        const Bytes cut(lzw.begin(), lzw.begin() + static_cast<std::ptrdiff_t>(lzw.size() / 2));
        cases.push_back({"huge.gif", rivurov_test_cpp::GifBytes(65535, 65535, 8, tiny), 8,
                         "impossible (damaged structure)"});
        cases.push_back({"cut.gif", rivurov_test_cpp::GifBytes(3000, 1000, 8, cut), 8, "giflib refuses the file"});
        // A code beyond the table (261 where 259 is the next free entry):
        // rivurov refuses it, giflib makes up pixels and reads on.
        Bytes beyond;
        uint32_t acc = 0;
        int held = 0;
        for (uint32_t code : {256u, 0u, 1u, 261u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 257u}) {
            acc |= code << held;
            for (held += 9; held >= 8; held -= 8, acc >>= 8) beyond.push_back(static_cast<uint8_t>(acc));
        }
        if (held != 0) beyond.push_back(static_cast<uint8_t>(acc));
        cases.push_back({"beyond.gif", rivurov_test_cpp::GifBytes(12, 1, 8, beyond), 3,
                         "giflib reads on past it (the pixels before it the same)"});
        good_gif = Path("good.gif");
        ASSERT_TRUE(rivurov_test_cpp::WriteGif(good_gif, {{{40, 30, 8, false}, Bytes(1200, 9)}}));
    }
#endif
    if (cases.empty()) GTEST_SKIP() << "the tiff and gif commands need libtiff and giflib";
#if defined(RIVUROV_TEST_SANITIZED)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1000000; ";
#endif
    for (const Case &c : cases) {
        WriteBytes(Path(c.name), c.file);
        const bool is_tiff = c.name.size() > 4 && c.name.compare(c.name.size() - 4, 4, ".tif") == 0;
        const std::string cmd = std::string(is_tiff ? "tiff '" : "gif '") + Path(c.name) + "' '" +
                                (is_tiff ? good_tiff : good_gif) + "'";
        const std::string out = Path("stdout.txt");
        const int raw = std::system(("(" + limit + "'" + RIVUROV_TOOL + "' " + cmd + ") > '" + out + "' 2>&1").c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        Bytes b;
        ASSERT_TRUE(ReadBytes(out, &b));
        const std::string text(b.begin(), b.end());
        EXPECT_EQ(status, c.status) << c.name << ":\n" << text;
        EXPECT_NE(text.find(Path(c.name) + ": "), std::string::npos) << c.name << ":\n" << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ":\n" << text;
        EXPECT_EQ(Count(text, is_tiff ? "same as libtiff\n" : "same as giflib\n"), 1) << c.name << ":\n" << text;
        EXPECT_EQ(text.find("out of memory"), std::string::npos) << c.name << ":\n" << text;
    }
    // The largest resident size of any tool run above.
    rusage use{};
    getrusage(RUSAGE_CHILDREN, &use);
    EXPECT_LT(use.ru_maxrss, 400L * 1024) << "KB";
}

#if defined(RIVUROV_TEST_HAVE_LIBTIFF)

// A ramp in steps of three bytes, with noise of 0 to 8 on about a quarter of them, so no byte
// exceeds 57. Read as 32-bit floats, such bytes can never form an infinity or NaN, whose top byte
// is 7F or FF.
Bytes Samples(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 3) % 50 + (rng() % 4 == 0 ? rng() % 9 : 0));
    return b;
}

TEST_F(Tool, TiffFilesWrittenByLibtiff) {
    using rivurov_test_cpp::TiffFileLayout;
    auto layout = [](uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t pred) {
        TiffFileLayout s;
        s.width = w;
        s.height = h;
        s.bits = bits;
        s.spp = spp;
        s.predictor = pred;
        return s;
    };
    TiffFileLayout rgb = layout(301, 90, 8, 3, 2);
    rgb.rows_per_strip = 16;
    TiffFileLayout ga = layout(200, 50, 8, 2, 2);  // two samples: mode 2 and the differencing pass
    ga.rows_per_strip = 7;
    TiffFileLayout planes = layout(150, 40, 8, 3, 2);
    planes.planar = PLANARCONFIG_SEPARATE;
    planes.rows_per_strip = 13;
    TiffFileLayout g16 = layout(123, 45, 16, 1, 2);
    g16.big = true;
    TiffFileLayout g16plain = layout(99, 30, 16, 2, 1);  // samples to the host's order after decoding
    g16plain.big = true;
    g16plain.tile = 32;
    TiffFileLayout f32 = layout(150, 70, 32, 3, 3);
    f32.floating = true;
    f32.tile = 64;
    TiffFileLayout bilevel = layout(333, 60, 1, 1, 1);
    TiffFileLayout g64 = layout(40, 30, 64, 1, 2);
    TiffFileLayout plain = layout(64, 20, 8, 1, 1);
    plain.compression = COMPRESSION_NONE;
    struct File {
        std::string name;
        std::vector<std::pair<TiffFileLayout, Bytes>> dirs;
    };
    const std::vector<File> files = {
        {"rgb.tif", {{rgb, Samples(rgb.ImageBytes(), 1)}}},
        {"ga.tif", {{ga, Samples(ga.ImageBytes(), 2)}}},
        {"planes.tif", {{planes, Samples(planes.ImageBytes(), 3)}}},
        {"g16.tif", {{g16, Samples(g16.ImageBytes(), 4)}}},
        {"g16plain.tif", {{g16plain, Samples(g16plain.ImageBytes(), 9)}}},
        {"f32.tif", {{f32, Samples(f32.ImageBytes(), 5)}}},
        {"two.tif", {{bilevel, Samples(bilevel.ImageBytes(), 6)}, {plain, Samples(plain.ImageBytes(), 7)}, {g64, Samples(g64.ImageBytes(), 8)}}},
    };
    std::string args;
    for (const File &f : files) {
        ASSERT_TRUE(rivurov_test_cpp::WriteTiff(Path(f.name), f.dirs)) << f.name;
        args += " '" + Path(f.name) + "'";
    }
    const Result r = Run("tiff" + args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "same as libtiff\n"), 8) << r.out;
    EXPECT_EQ(Count(r.out, "not LZW"), 1) << r.out;
    EXPECT_NE(r.out.find("mode 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode 2 + differencing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("floating-point pass"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MB/s"), std::string::npos) << r.out;

    // Damaged LZW data in a sound file: rivurov reports the strip; libtiff
    // refuses it too, or the two differ.
    Bytes file;
    ASSERT_TRUE(ReadBytes(Path("rgb.tif"), &file));
    Bytes raw;
    ASSERT_TRUE(rivurov_test_cpp::ReadTiffStrip(Path("rgb.tif"), 0, &raw, nullptr));
    const auto at = std::search(file.begin(), file.end(), raw.begin(), raw.end());
    ASSERT_NE(at, file.end());
    std::fill(at + 30, at + 60, uint8_t{0xFF});
    WriteBytes(Path("damaged.tif"), file);
    Result d = Run("tiff '" + Path("damaged.tif") + "'");
    EXPECT_TRUE(d.status == 3 || d.status == 7) << d.status << d.out;
    EXPECT_NE(d.out.find("strip 0"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("invalid code at input byte"), std::string::npos) << d.out;

    // Not TIFF files at all, cut files, missing files: a message each, never a crash.
    WriteBytes(Path("noise.tif"), rivurov_test::RandomBytes(5000, 1));
    d = Run("tiff '" + Path("noise.tif") + "'");
    EXPECT_EQ(d.status, 8) << d.out;
    EXPECT_NE(d.out.find("not a readable TIFF file"), std::string::npos) << d.out;
    ASSERT_TRUE(ReadBytes(Path("two.tif"), &file));
    for (std::size_t keep : {std::size_t{8}, file.size() / 3, file.size() - 10}) {
        WriteBytes(Path("cut.tif"), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)));
        d = Run("tiff '" + Path("cut.tif") + "'");
        EXPECT_NE(d.status, 0) << keep << d.out;
        EXPECT_LT(d.status, 10) << keep << d.out;
    }
    d = Run("tiff '" + Path("none.tif") + "' '" + Path("rgb.tif") + "'");
    EXPECT_EQ(d.status, 6) << d.out;
    EXPECT_EQ(Count(d.out, "same as libtiff\n"), 1) << d.out;
}

// Strips of very old writers: GIF-order codes with 8-bit symbols, which
// libtiff still reads. The tool names them, compares them with libtiff,
// and decodes them as TIFF-order streams.
TEST_F(Tool, OldStyleTiffStrips) {
    if (!rivurov_test_cpp::GifOrderAvailable()) GTEST_SKIP() << "GIF-order decoding not in this library build";
    const uint32_t w = 120, h = 40;
    const Bytes gray = Samples(w * h, 11), rgb = Samples(w * h * 3, 12);
    Bytes differenced = rgb;
    rivurov::apply_horizontal_predictor(differenced, rivurov::SampleLayout{8, 3, w, rivurov::ByteOrder::native});
    rivurov_test_cpp::TiffFileLayout g;
    g.width = w;
    g.height = h;
    rivurov_test_cpp::TiffFileLayout c = g;
    c.spp = 3;
    c.predictor = 2;
    const Bytes gray_lzw = rivurov::encode(gray, rivurov::Format::gif(8));
    const Bytes rgb_lzw = rivurov::encode(differenced, rivurov::Format::gif(8));
    ASSERT_TRUE(rivurov_test_cpp::WriteTiffRawStrip(Path("old-gray.tif"), g, gray_lzw));
    ASSERT_TRUE(rivurov_test_cpp::WriteTiffRawStrip(Path("old-rgb.tif"), c, rgb_lzw));
    Bytes decoded;
    ASSERT_TRUE(rivurov_test_cpp::ReadTiffStrip(Path("old-rgb.tif"), 0, nullptr, &decoded));
    ASSERT_EQ(decoded, rgb) << "libtiff reads old-style strips";

    Result r = Run("tiff '" + Path("old-gray.tif") + "' '" + Path("old-rgb.tif") + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "same as libtiff\n"), 2) << r.out;
    EXPECT_EQ(Count(r.out, "old-style LZW"), 2) << r.out;

    WriteBytes(Path("gray.lzw"), gray_lzw);
    WriteBytes(Path("rgb.lzw"), rgb_lzw);
    for (const std::string &size : {std::string(), " --size " + std::to_string(gray.size())}) {
        r = Run("decode" + size + " '" + Path("gray.lzw") + "' -o '" + Path("o") + "'");
        EXPECT_EQ(r.status, 0) << size << r.err;
        EXPECT_EQ(File("o"), gray) << size;
    }
    r = Run("decode --predictor 2 --bits 8 --samples 3 --row " + std::to_string(w) + " '" + Path("rgb.lzw") +
            "' -o '" + Path("o") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(File("o"), rgb);
}

#endif  // RIVUROV_TEST_HAVE_LIBTIFF

#if defined(RIVUROV_TEST_HAVE_GIFLIB)

TEST_F(Tool, GifFilesWrittenByGiflib) {
    if (!rivurov_test_cpp::GifOrderAvailable()) GTEST_SKIP() << "GIF-order decoding not in this library build";
    using rivurov_test_cpp::GifFileLayout;
    auto indices = [](int w, int h, int bits, unsigned seed) {
        Bytes b(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(((i / 5) + (rng() % 6 == 0 ? rng() : 0)) & ((1u << bits) - 1));
        return b;
    };
    // Local colour tables of 2 to 256 colours: giflib writes each image at
    // the code size its table asks for, and the tool decodes every one.
    const std::vector<std::pair<GifFileLayout, Bytes>> images = {
        {{33, 20, 1, false}, indices(33, 20, 1, 1)},  {{70, 31, 2, true}, indices(70, 31, 2, 2)},
        {{7, 50, 4, false}, indices(7, 50, 4, 3)},    {{300, 200, 8, true}, indices(300, 200, 8, 4)},
        {{1, 1, 8, false}, indices(1, 1, 8, 5)},      {{64, 64, 3, false}, indices(64, 64, 3, 6)},
        {{129, 77, 5, true}, indices(129, 77, 5, 7)}, {{200, 150, 6, false}, indices(200, 150, 6, 8)},
        {{91, 260, 7, false}, indices(91, 260, 7, 9)},
    };
    ASSERT_TRUE(rivurov_test_cpp::WriteGif(Path("many.gif"), images));
    Result r = Run("gif '" + Path("many.gif") + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "same as giflib\n"), 9) << r.out;
    for (const char *size : {"code size 2, 2 colours", "code size 2, 4 colours", "code size 3, 8 colours",
                             "code size 4, 16 colours", "code size 5, 32 colours", "code size 6, 64 colours",
                             "code size 7, 128 colours", "code size 8, 256 colours"})
        EXPECT_NE(r.out.find(size), std::string::npos) << size << r.out;
    EXPECT_EQ(Count(r.out, "code size 3, 4096 LZW"), 0);
    EXPECT_EQ(Count(r.out, "skipped"), 0) << r.out;
    EXPECT_NE(r.out.find("9 images: 9 same as giflib, 0 different"), std::string::npos) << r.out;

    Bytes file;
    ASSERT_TRUE(ReadBytes(Path("many.gif"), &file));
    WriteBytes(Path("noise.gif"), rivurov_test::RandomBytes(3000, 2));
    Result d = Run("gif '" + Path("noise.gif") + "'");
    EXPECT_EQ(d.status, 8) << d.out;
    EXPECT_NE(d.out.find("not a GIF file"), std::string::npos) << d.out;
    for (std::size_t keep : {std::size_t{6}, std::size_t{30}, file.size() / 2, file.size() - 2}) {
        WriteBytes(Path("cut.gif"), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)));
        d = Run("gif '" + Path("cut.gif") + "'");
        EXPECT_NE(d.status, 0) << keep << d.out;
        EXPECT_LT(d.status, 10) << keep << d.out;
    }
}

#endif  // RIVUROV_TEST_HAVE_GIFLIB

#if defined(RIVUROV_TEST_HAVE_LIBTIFF) && defined(RIVUROV_TEST_HAVE_GIFLIB)

// Sound files with a few bytes changed (mostly in their headers) or cut:
// every file gets its report, none makes the tool fail or run out of
// memory, and rivurov and the references never disagree beyond the
// documented differences. Each command runs once over all of its files.
TEST_F(Tool, MutatedFiles) {
    if (!rivurov_test_cpp::GifOrderAvailable()) GTEST_SKIP() << "GIF-order decoding not in this library build";
    rivurov_test_cpp::TiffFileLayout rgb;
    rgb.width = 90;
    rgb.height = 40;
    rgb.spp = 3;
    rgb.predictor = 2;
    rgb.rows_per_strip = 9;
    ASSERT_TRUE(rivurov_test_cpp::WriteTiff(Path("base.tif"), {{rgb, Samples(rgb.ImageBytes(), 21)}}));
    Bytes indices(60 * 30);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i / 7 + i % 5) & 31);
    ASSERT_TRUE(rivurov_test_cpp::WriteGif(Path("base.gif"), {{{60, 30, 5, false}, indices},
                                                              {{30, 20, 3, true}, Bytes(600, 6)}}));
    const int kMutants = 150;
    for (const std::string kind : {"tif", "gif"}) {
        Bytes base;
        ASSERT_TRUE(ReadBytes(Path("base." + kind), &base));
        const std::size_t header = kind == "tif" ? 16 : 40;
        std::mt19937 rng(kind == "tif" ? 31u : 32u);
        std::string args;
        for (int m = 0; m < kMutants; ++m) {
            Bytes f = base;
            // The directory of a libtiff file is at its end.
            const std::size_t dir = kind == "tif" ? f.size() - std::min<std::size_t>(f.size(), 200) : 0;
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
                const std::size_t at = rng() % 4 != 0 ? (rng() % 2 != 0 ? dir : 0) + rng() % (kind == "tif" ? 200 : header)
                                                      : rng() % f.size();
                if (at >= f.size()) continue;
                const uint32_t how = rng() % 4;
                f[at] = how == 0 ? static_cast<uint8_t>(rng()) : how == 1 ? static_cast<uint8_t>(f[at] ^ (1u << (rng() % 8)))
                        : how == 2 ? uint8_t{0xFF} : uint8_t{0};
            }
            if (rng() % 8 == 0) f.resize(1 + rng() % f.size());
            const std::string name = "m" + std::to_string(m) + "." + kind;
            WriteBytes(Path(name), f);
            args += " '" + Path(name) + "'";
        }
        const Result r = Run((kind == "tif" ? "tiff" : "gif") + args);
        EXPECT_NE(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.status, 7) << r.out << r.err;
        EXPECT_LT(r.status, 10) << r.out << r.err;
        EXPECT_EQ(r.out.find("out of memory"), std::string::npos) << r.out;
        for (int m = 0; m < kMutants; ++m)
            EXPECT_NE(r.out.find(Path("m" + std::to_string(m) + "." + kind) + ": "), std::string::npos) << m << r.out;
        EXPECT_NE(r.out.find("speed, MB"), std::string::npos) << r.out;
    }
}

#endif  // RIVUROV_TEST_HAVE_LIBTIFF && RIVUROV_TEST_HAVE_GIFLIB

#else

// Keeps the suite visible as skipped in builds without the tool. A plain TEST, since the fixture
// exists only in the other branch.
TEST(Tool, NotBuilt) { GTEST_SKIP() << "the rivurov tool is not part of this build (RIVUROV_BUILD_TOOLS=OFF)"; }

#endif  // RIVUROV_TOOL

}  // namespace
