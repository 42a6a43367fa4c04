// The predictor passes of rivurov.hpp against plain reference loops, and
// against TIFF files that libtiff writes and reads with Predictor 2 and 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "cpp_test_util.h"
#include "image_files.h"
#include "rivurov.hpp"

namespace {

using rivurov::ByteOrder;
using rivurov::SampleLayout;
using rivurov_test_cpp::Bytes;

// Samples as numbers, in the layout's byte order.
std::vector<uint64_t> Samples(const Bytes &b, unsigned bits, ByteOrder order) {
    // Assumes bits is a multiple of 8; bytes at the end too few for a whole sample are dropped by
    // the division. With 16 bits in little-endian order, the bytes 34 12 are taken as 12, then 34,
    // and give 0x1234.
    const std::size_t n = bits / 8;
    std::vector<uint64_t> v(b.size() / n);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t byte = order == ByteOrder::big ? k : n - 1 - k;  // most significant first
            v[i] = (v[i] << 8) | b[i * n + byte];
        }
    return v;
}

Bytes ToBytes(const std::vector<uint64_t> &v, unsigned bits, ByteOrder order) {
    // Inverse of Samples for the same depth and order. The cast keeps the low 8 bits of each
    // shifted value, so anything above the sample width is lost.
    const std::size_t n = bits / 8;
    Bytes b(v.size() * n);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t byte = order == ByteOrder::big ? n - 1 - k : k;  // least significant first
            b[i * n + byte] = static_cast<uint8_t>(v[i] >> (8 * k));
        }
    return b;
}

// 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++. Mask(16) is
// 0xFFFF.
uint64_t Mask(unsigned bits) { return bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// Predictor 2 the plain way: each sample minus the same sample of the pixel
// before it in its row (undo: plus).
Bytes ReferenceHorizontal(const Bytes &in, const SampleLayout &l, bool undo) {
    std::vector<uint64_t> v = Samples(in, l.bits_per_sample, l.order);
    // The forward direction subtracts unmodified neighbours, while v is overwritten from left to
    // right; undo needs exactly those overwritten, already restored values. For 8-bit samples 10,
    // 13, 11 the differences are 10, 3, 0xFE, and undo adds them up to 10, 13, 11 again.
    const std::vector<uint64_t> orig = v;
    const std::size_t row = l.row_pixels * l.samples_per_pixel, spp = l.samples_per_pixel;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The first pixel of a row has no neighbour and stays as it is, so prediction restarts in
        // each row. With 3 samples and 2 pixels a row is 6 samples, and the indices 0 to 2 and 6
        // to 8 are left alone. A partial last row follows the same rule.
        if (i % row < spp) continue;
        // The 64-bit arithmetic wraps, and the mask reduces the result modulo 2 to the sample
        // width: 11 - 13 in 8 bits becomes 0xFE.
        v[i] = undo ? (v[i] + v[i - spp]) & Mask(l.bits_per_sample) : (orig[i] - orig[i - spp]) & Mask(l.bits_per_sample);
    }
    return ToBytes(v, l.bits_per_sample, l.order);
}

// Predictor 3 the plain way, forward: per row, the bytes of every sample by
// significance into planes (most significant plane first), then each byte
// minus the byte samples_per_pixel before it.
Bytes ReferenceFloatForward(const Bytes &in, const SampleLayout &l) {
    const std::size_t bps = l.bits_per_sample / 8, n = l.row_pixels * l.samples_per_pixel, rb = n * bps;
    Bytes out(in.size());
    // Only whole rows are transformed; bytes after the last whole row would stay zero in out.
    for (std::size_t r = 0; r + rb <= in.size(); r += rb) {
        Bytes planes(rb);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t b = 0; b < bps; ++b)
                planes[b * n + j] = in[r + j * bps + (l.order == ByteOrder::big ? b : bps - 1 - b)];
        // The differences run over the whole row without stopping at plane borders, so the first
        // byte of one plane is taken against the end of the plane before it. Only the first
        // samples_per_pixel bytes of the row are stored unchanged.
        for (std::size_t i = 0; i < rb; ++i)
            out[r + i] = static_cast<uint8_t>(planes[i] - (i >= l.samples_per_pixel ? planes[i - l.samples_per_pixel] : 0));
    }
    return out;
}

TEST(CppPredictor, HorizontalAgainstReferenceLoops) {
    // The fixed seed gives the same bytes in each run, so a failing case can be repeated.
    std::mt19937 rng(9);
    int cases = 0;
    for (unsigned bits : {8u, 16u, 32u, 64u})
        for (unsigned spp : {1u, 2u, 3u, 4u})
            for (std::size_t width : {1u, 2u, 7u, 100u})
                for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
                    const SampleLayout l{bits, spp, width, order};
                    // Row length in bytes. The partial row is half of that, rounded down to whole
                    // samples, and is left out for rows of 8 bytes or less. Width 7 with one
                    // 16-bit sample gives 14 bytes a row and 6 more at the end, 76 in all.
                    const std::size_t row = width * spp * bits / 8;
                    // Five rows and part of a sixth.
                    Bytes data(row * 5 + (row > 8 ? row / 2 / (bits / 8) * (bits / 8) : 0));
                    for (auto &b : data) b = static_cast<uint8_t>(rng());
                    Bytes diff = data;
                    rivurov::apply_horizontal_predictor(diff, l);
                    EXPECT_EQ(diff, ReferenceHorizontal(data, l, false)) << bits << " " << spp << " " << width;
                    // Undo is also run on the random bytes themselves, since any bytes are valid
                    // differences. This checks it against the reference without relying on the
                    // forward pass.
                    Bytes undo = data;
                    rivurov::undo_horizontal_predictor(undo, l);
                    EXPECT_EQ(undo, ReferenceHorizontal(data, l, true)) << bits << " " << spp << " " << width;
                    rivurov::undo_horizontal_predictor(diff, l);
                    EXPECT_EQ(diff, data);
                    ++cases;
                }
    // 4 depths, 4 sample counts, 4 widths and 2 byte orders make 128, so a list that loses an
    // entry is noticed.
    EXPECT_EQ(cases, 128);
}

TEST(CppPredictor, FloatAgainstReferenceLoops) {
    std::mt19937 rng(10);
    for (unsigned bits : {16u, 32u, 64u})
        for (unsigned spp : {1u, 3u, 4u})
            for (std::size_t width : {1u, 5u, 64u})
                for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
                    const SampleLayout l{bits, spp, width, order};
                    // Four whole rows, because the floating-point passes take no partial row.
                    Bytes data(width * spp * bits / 8 * 4);
                    for (auto &b : data) b = static_cast<uint8_t>(rng() % 7);
                    Bytes coded = data;
                    rivurov::apply_float_predictor(coded, l);
                    EXPECT_EQ(coded, ReferenceFloatForward(data, l)) << bits << " " << spp << " " << width;
                    // Working space of one row: 5 pixels of 3 samples at 16 bits make 30 bytes.
                    // The argument can be left out, as in the error checks below.
                    Bytes scratch(width * spp * bits / 8);
                    rivurov::undo_float_predictor(coded, l, scratch);
                    EXPECT_EQ(coded, data) << bits << " " << spp << " " << width;
                }
    // By hand: the floats 1 and 2 (3F800000, 40000000) in a row of two.
    const float two[2] = {1.0f, 2.0f};
    // The floats are copied in the host's order, hence ByteOrder::native in the layout. The
    // expected bytes are the same on either kind of host, because the planes go by significance.
    Bytes row(8);
    std::memcpy(row.data(), two, 8);
    rivurov::apply_float_predictor(row, SampleLayout{32, 1, 2, ByteOrder::native});
    // The planes are 3F 40, 80 00, 00 00, 00 00. Differencing gives 3F, 40-3F=01, 80-40=40,
    // 00-80=80 after wrapping, then zeros.
    EXPECT_EQ(row, (Bytes{0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00}));
    // Whole rows only; unsupported depths are usage errors.
    Bytes odd(9);
    // A row here is 2 samples of 4 bytes, and 9 bytes is not a multiple of 8.
    EXPECT_THROW(rivurov::undo_float_predictor(odd, SampleLayout{32, 1, 2}), rivurov::Error);
    // The 8 bytes are exactly one row of this layout, so the depth alone is what gets refused.
    EXPECT_THROW(rivurov::undo_float_predictor(row, SampleLayout{8, 1, 8}), rivurov::Error);
    EXPECT_THROW(rivurov::undo_horizontal_predictor(row, SampleLayout{12, 1, 8}), rivurov::Error);
    EXPECT_THROW(rivurov::undo_horizontal_predictor(row, SampleLayout{16, 1, 0}), rivurov::Error);
}

#if defined(RIVUROV_TEST_HAVE_LIBTIFF)

// floating selects how the sample values are generated, and big is the byte order of the file, not
// of the host.
struct FileCase {
    uint16_t bits, spp, predictor;
    bool floating, big;
};

// Smooth samples in the host's byte order.
Bytes HostSamples(const FileCase &c, uint32_t width, uint32_t height) {
    // Counts samples, not pixels. The cast comes first so that the product is computed in size_t.
    const std::size_t n = std::size_t{width} * height * c.spp;
    Bytes b(n * c.bits / 8);
    std::mt19937 rng(c.bits * 10u + c.spp);
    for (std::size_t i = 0; i < n; ++i) {
        // i / spp is the pixel number. With a width of 123 and 3 samples, i = 400 is pixel 133,
        // which lies at x = 10, y = 1.
        const double x = static_cast<double>(i / c.spp % width), y = static_cast<double>(i / c.spp / width);
        // v stays between 0.1 and 0.9, so the scaled integers below fit their types: at most about
        // 3.6e9 in 32 bits and 1.62e19 in 64. The sample number shifts the phase, which makes the
        // channels differ.
        const double v = 0.5 + 0.4 * std::sin(x / 17.0 + static_cast<double>(i % c.spp)) * std::cos(y / 11.0);
        uint8_t *p = &b[i * c.bits / 8];
        if (c.floating && c.bits == 32) {
            const float f = static_cast<float>(v * 1000.0);
            std::memcpy(p, &f, 4);
        } else if (c.floating) {
            // Any floating case that is not 32 bits wide is written as a double, so such a case
            // must have 64 bits.
            const double d = v * 1e6 + static_cast<double>(rng() % 3);
            std::memcpy(p, &d, 8);
        } else if (c.bits == 16) {
            const auto u = static_cast<uint16_t>(v * 65535.0);
            std::memcpy(p, &u, 2);
        } else if (c.bits == 32) {
            const auto u = static_cast<uint32_t>(v * 4e9);
            std::memcpy(p, &u, 4);
        } else {
            const auto u = static_cast<uint64_t>(v * 1.8e19);
            std::memcpy(p, &u, 8);
        }
    }
    return b;
}

void SwapToHost(Bytes &b, unsigned bits, bool big) {
    if (big == (ByteOrder::native == ByteOrder::big)) return;
    // Reversing a sample twice restores it, so one function converts in both directions. At 16
    // bits, 12 34 56 78 becomes 34 12 78 56.
    for (std::size_t i = 0; i + bits / 8 <= b.size(); i += bits / 8) std::reverse(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + bits / 8));
}

const FileCase kFileCases[] = {
    {16, 1, 2, false, false}, {16, 1, 2, false, true}, {16, 3, 2, false, true}, {32, 2, 2, false, false},
    {64, 1, 2, false, true},  {32, 1, 3, true, false},  {32, 1, 3, true, true},  {32, 3, 3, true, true},
    {64, 1, 3, true, false},
};

// libtiff writes Predictor 2 and 3 strips; rivurov decodes them in mode 2
// and the passes undo the prediction.
TEST(CppPredictor, StripsWrittenByLibtiff) {
    const std::string dir = rivurov_test_cpp::TempDir("pred");
    const uint32_t w = 123, h = 37;
    for (const FileCase &c : kFileCases) {
        rivurov_test_cpp::TiffFileLayout s;
        s.width = w;
        s.height = h;
        s.bits = c.bits;
        s.spp = c.spp;
        s.predictor = c.predictor;
        s.floating = c.floating;
        s.big = c.big;
        const Bytes host = HostSamples(c, w, h);
        const std::string path = dir + "/libtiff.tif";
        // The tests read strip 0 alone and compare it with the whole image, so the layout has to
        // keep the image in a single strip.
        ASSERT_TRUE(rivurov_test_cpp::WriteTiff(path, {{s, host}}));
        Bytes raw, theirs;
        ASSERT_TRUE(rivurov_test_cpp::ReadTiffStrip(path, 0, &raw, &theirs));
        // libtiff's writer stores Predictor 3 samples of a file in the other
        // byte order with their bytes reversed, and its reader gives them
        // back so: the reference is what libtiff reads.
        const bool reversed = c.predictor == 3 && c.big != (ByteOrder::native == ByteOrder::big);
        if (!reversed) {
            EXPECT_EQ(theirs, host);
        }
        Bytes ours = rivurov::decode(raw, rivurov::Format::tiff(), host.size());
        const ByteOrder file_order = c.big ? ByteOrder::big : ByteOrder::little;
        if (c.predictor == 2) {
            // The differences are numbers in file order, and their carries cross byte borders, so
            // the swap to host order must wait until the prediction is undone.
            rivurov::undo_horizontal_predictor(ours, SampleLayout{c.bits, c.spp, w, file_order});
            SwapToHost(ours, c.bits, c.big);
        } else {
            // The coded planes have no byte order of their own; the order given here only says how
            // the rebuilt samples are laid out in memory.
            rivurov::undo_float_predictor(ours, SampleLayout{c.bits, c.spp, w, ByteOrder::native});
        }
        EXPECT_EQ(ours, theirs) << c.bits << "-bit x " << c.spp << ", predictor " << c.predictor
                                << (c.big ? ", big-endian" : "");
    }
}

// The other way: the forward passes and rivurov's encoder write the strip,
// libtiff reads it back.
TEST(CppPredictor, StripsReadByLibtiff) {
    const std::string dir = rivurov_test_cpp::TempDir("pred-rev");
    const uint32_t w = 77, h = 41;
    for (const FileCase &c : kFileCases) {
        rivurov_test_cpp::TiffFileLayout s;
        s.width = w;
        s.height = h;
        s.bits = c.bits;
        s.spp = c.spp;
        s.predictor = c.predictor;
        s.floating = c.floating;
        s.big = c.big;
        const Bytes host = HostSamples(c, w, h);
        Bytes stored = host;
        if (c.predictor == 2) {
            SwapToHost(stored, c.bits, c.big);  // host to file order: the same swap
            rivurov::apply_horizontal_predictor(stored, SampleLayout{c.bits, c.spp, w, c.big ? ByteOrder::big : ByteOrder::little});
        } else {
            rivurov::apply_float_predictor(stored, SampleLayout{c.bits, c.spp, w, ByteOrder::native});
        }
        const std::string path = dir + "/ours.tif";
        ASSERT_TRUE(rivurov_test_cpp::WriteTiffRawStrip(path, s, rivurov::encode(stored)));
        Bytes theirs;
        ASSERT_TRUE(rivurov_test_cpp::ReadTiffStrip(path, 0, nullptr, &theirs));
        EXPECT_EQ(theirs, host) << c.bits << "-bit x " << c.spp << ", predictor " << c.predictor << (c.big ? ", big-endian" : "");
    }
}

// Old-style LZW strips (the GIF order at 8 bits, as very old TIFF writers
// stored them): our GIF-order stream of the strip's bytes, differenced
// first where the file says Predictor 2, written raw into a TIFF strip.
// libtiff reads it; the Decoder tells it by its first bytes and gives
// what libtiff gives, in one call and a piece at a time, with and without
// the strip's size; asked for standard LZW it finds the strip damaged.
TEST(CppOldStyleTiff, StripsAsLibtiffReadsThem) {
    const std::string dir = rivurov_test_cpp::TempDir("old-style");
    const struct {
        uint16_t spp, predictor;
        uint32_t width, height;
    } cases[] = {{1, 1, 301, 200}, {3, 2, 300, 120}, {1, 2, 640, 97}, {4, 2, 33, 500}, {2, 2, 17, 3}, {1, 1, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << " samples, predictor " << c.predictor << ", " << c.width << "x" << c.height);
        rivurov_test_cpp::TiffFileLayout s;
        s.width = c.width;
        s.height = c.height;
        s.spp = c.spp;
        s.predictor = c.predictor;
        Bytes data(std::size_t{c.width} * c.height * c.spp);
        std::mt19937 rng(c.width);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>((i / c.spp % c.width) / 3 + (i % c.spp) * 40 + (rng() % 5 == 0 ? rng() % 9 : 0));
        Bytes stored = data;
        if (c.predictor == 2) rivurov::apply_horizontal_predictor(stored, SampleLayout{8, c.spp, c.width});
        const Bytes lzw = rivurov::encode(stored, rivurov::Format::gif(8));
        ASSERT_TRUE(rivurov::is_old_style_tiff_lzw(lzw));
        const std::string path = dir + "/old.tif";
        ASSERT_TRUE(rivurov_test_cpp::WriteTiffRawStrip(path, s, lzw));
        Bytes raw, theirs;
        ASSERT_TRUE(rivurov_test_cpp::ReadTiffStrip(path, 0, &raw, &theirs));
        ASSERT_EQ(raw, lzw);
        EXPECT_EQ(theirs, data);
        const rivurov::Format f = c.predictor == 2 ? rivurov::Format::tiff_predictor(8, c.spp, c.width) : rivurov::Format::tiff();
        EXPECT_EQ(rivurov::decode(raw, f, data.size()), theirs);
        EXPECT_EQ(rivurov::decode(raw, f), theirs);
        rivurov::Decoder dec(f);
        Bytes got, out(1000);
        std::size_t pos = 0;
        for (std::size_t piece = 1; !dec.finished(); piece = piece * 3 % 1001 + 1) {
            const rivurov::ByteView in = rivurov::ByteView(raw).subspan(pos, piece);
            const rivurov::Progress p = dec.decode(in, rivurov::MutableByteView(out).subspan(0, piece % 700 + 1),
                                                   pos + in.size() == raw.size());
            pos += p.consumed;
            got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
        }
        EXPECT_EQ(got, theirs);
        EXPECT_TRUE(dec.old_style());
        // The next strip on the same Decoder is a standard one again.
        dec.reset();
        EXPECT_FALSE(dec.old_style());
        const Bytes standard = rivurov::encode(stored);
        EXPECT_FALSE(rivurov::is_old_style_tiff_lzw(standard));
        EXPECT_EQ(dec.decode_all(standard, data.size()), data);
        EXPECT_FALSE(dec.old_style());
        // Asked for either form.
        rivurov::Format asked = f;
        asked.tiff_lzw = rivurov::TiffLzw::old_style;
        EXPECT_EQ(rivurov::decode(raw, asked, data.size()), theirs);
        asked.tiff_lzw = rivurov::TiffLzw::standard;
        EXPECT_THROW(rivurov::decode(raw, asked, data.size()), rivurov::Error);
    }
    // Never written; not undone below 8 bits.
    rivurov::Format old = rivurov::Format::tiff();
    old.tiff_lzw = rivurov::TiffLzw::old_style;
    EXPECT_THROW(rivurov::Encoder{old}, rivurov::Error);
    const Bytes packed = rivurov::encode(Bytes(100, 0x5A), rivurov::Format::gif(8));
    try {
        rivurov::decode(packed, rivurov::Format::tiff_predictor(4, 1, 200), 100);
        ADD_FAILURE() << "no error";
    } catch (rivurov::Error &e) {
        EXPECT_EQ(e.kind(), rivurov::Error::Kind::usage);
    }
}

#endif  // RIVUROV_TEST_HAVE_LIBTIFF

}  // namespace
