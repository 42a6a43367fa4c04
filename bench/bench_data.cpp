// The benchmark's vectors: the shared corpus of real streams where it is
// present, and generated images of the same classes where it is not.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "bench_common.h"
#ifdef RIVUROV_BENCH_GIFLIB
#include "memgif.h"
#endif

namespace rivurov_bench {

// Fills the list of vectors the benchmark runs over, first from a corpus directory described by a
// manifest, then with generated images where the corpus left a class uncovered. A generated image
// is drawn as one value per sample, packed into rows where the depth is below 8 bits, and encoded
// by libtiff or giflib, whose file then yields the code stream. A corpus vector goes the other
// way: its stored stream is wrapped into a file. Generated images are seeded from the vector's
// name, so one build draws the same image for a name on each run.
const char *const kClasses[8] = {"photo", "screenshot", "lineart", "text", "bilevel", "palette", "noise", "uniform"};

namespace {

Bytes ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as empty, and LoadCorpusVector turns empty data down, so
    // missing and empty files end alike.
    if (!f) return {};
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Generated images. Each returns width x height x samples values below
// `levels` (2, 4, 16 or 256), row by row, samples of a pixel together.

// Ordered dithering: the threshold of a pixel, in [0, 1).
double Bayer(uint32_t x, uint32_t y) {
    // The table holds 0 to 15 once each and repeats every four pixels both ways. The added half
    // centres the thresholds, which run from 0.5/16 = 0.03125 to 15.5/16 = 0.96875.
    static const int kM[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (kM[y & 3][x & 3] + 0.5) / 16.0;
}

uint8_t Quantise(double v, uint32_t levels, uint32_t x, uint32_t y) {
    v = std::clamp(v, 0.0, 1.0);
    // At 256 levels the steps are too fine to need dithering, so the value is just rounded.
    if (levels >= 256) return static_cast<uint8_t>(std::lround(v * 255.0));
    // The fraction between two levels becomes a share of pixels. With 4 levels and v = 0.5 the sum
    // is 1.5 plus the threshold: the eight thresholds of 0.5 and above give 2, the other eight
    // give 1, so the average stays 1.5.
    const double q = std::floor(v * (levels - 1) + Bayer(x, y));
    return static_cast<uint8_t>(std::clamp(q, 0.0, static_cast<double>(levels - 1)));
}

// A smooth scene with fine grain and a few edges, in [0, 1].
double PhotoValue(uint32_t x, uint32_t y, uint32_t c, std::mt19937 &rng) {
    // A disc of radius 110 around (300, 190) supplies the hard edge. The constants are doubles, so
    // the subtraction cannot wrap for an x or y below the centre.
    const bool inDisc = (x - 300.0) * (x - 300.0) + (y - 190.0) * (y - 190.0) < 110.0 * 110.0;
    // The two waves keep v between 0.06 and 0.80, and the disc below maps that to at most 0.6 *
    // 0.80 + 0.27 + 0.16 = 0.91 for c up to 2. Quantise's clamp therefore does not flatten the
    // scene.
    double v = 0.43 + 0.23 * std::sin(x * (0.008 + 0.004 * c) + y * 0.006) +
               0.14 * std::cos(y * (0.022 - 0.006 * c) - x * 0.004);
    if (inDisc) v = 0.6 * v + 0.27 + 0.08 * c;
    // The grain is -2 to +2 steps of an 8-bit value. It takes one draw per sample, so the order in
    // which the caller visits samples is part of the image.
    return v + (static_cast<double>(rng() % 5) - 2.0) / 255.0;
}

// A drawing surface that holds one palette index per pixel, however many samples the image has.
// `samples` matters only when FromCanvas expands the indices.
struct Canvas {
    uint32_t w, h, samples;
    std::vector<uint32_t> colour;  // palette index per pixel
    Canvas(uint32_t w_, uint32_t h_, uint32_t s_, uint32_t fill) : w(w_), h(h_), samples(s_), colour(std::size_t{w_} * h_, fill) {}
    void Set(int x, int y, uint32_t c) {
        // Points outside the canvas are dropped here, which lets the shapes below be drawn with
        // coordinates that are negative or past the edge.
        if (x >= 0 && y >= 0 && static_cast<uint32_t>(x) < w && static_cast<uint32_t>(y) < h)
            colour[static_cast<std::size_t>(y) * w + static_cast<uint32_t>(x)] = c;
    }
    void Rect(int x0, int y0, int x1, int y1, uint32_t c) {
        // The right and bottom ends are excluded, so x1 - x0 is the width, and a rectangle with x1
        // <= x0 or y1 <= y0 draws nothing.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    void Line(int x0, int y0, int x1, int y1, int thick, uint32_t c) {
        // Bresenham's line for all directions: dy is kept negative so that one error term serves
        // both axes.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            // Thickness grows to the right only, so a horizontal line stays one pixel high and
            // ends thick - 1 pixels further on.
            for (int t = 0; t < thick; ++t) Set(x0 + t, y0, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            // Both tests use the e2 taken before either step, so one round can move diagonally.
            // From (0, 0) to (2, 1), err starts at 1 and e2 = 2 passes both tests, giving (1, 1);
            // then e2 = 4 passes only the first, giving (2, 1).
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
    // A row of glyphs: random 5 x 7 bitmaps at scale s.
    void TextLine(int x0, int y0, int x1, int s, uint32_t c, std::mt19937 &rng) {
        // A cell is 6 * s wide, five glyph columns and one blank. The line stops before a cell
        // that would cross x1.
        for (int x = x0; x + 6 * s <= x1; x += 6 * s) {
            // The loop still advances x, so a space leaves one empty cell. It uses one draw where
            // a glyph uses three.
            if (rng() % 7 == 0) continue;  // a space
            const uint32_t bitsA = static_cast<uint32_t>(rng()), bitsB = static_cast<uint32_t>(rng());
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx) {
                    const int bit = gy * 5 + gx;
                    // A glyph needs 35 bits and one draw gives 32, so bits 32 to 34, the last
                    // three pixels of the bottom row, come from bitsB.
                    const bool on = bit < 32 ? (bitsA >> bit) & 1 : (bitsB >> (bit - 32)) & 1;
                    if (on) Rect(x + gx * s, y0 + gy * s, x + gx * s + s, y0 + gy * s + s, c);
                }
        }
    }
};

// Palette colours as [0, 1] values per sample.
double PaletteValue(uint32_t index, uint32_t c) {
    // Index 0 is the light page and index 1 the dark ink; MakeImage's drawing code relies on these
    // two places.
    static const double kRgb[8][3] = {{0.93, 0.93, 0.92}, {0.12, 0.12, 0.14}, {0.20, 0.40, 0.80}, {0.85, 0.30, 0.20},
                                      {0.30, 0.70, 0.35}, {0.98, 0.80, 0.25}, {0.60, 0.60, 0.62}, {0.45, 0.25, 0.55}};
    // The table has three samples per colour, so a fourth sample repeats the first.
    return kRgb[index % 8][c % 3];
}

Bytes FromCanvas(const Canvas &cv, uint32_t levels) {
    Bytes out;
    out.reserve(cv.colour.size() * cv.samples);
    for (uint32_t y = 0; y < cv.h; ++y)
        for (uint32_t x = 0; x < cv.w; ++x) {
            const uint32_t idx = cv.colour[std::size_t{y} * cv.w + x];
            for (uint32_t c = 0; c < cv.samples; ++c) {
                // Only 256 levels use the colours. A one-sample image takes the first column
                // alone: index 0 becomes 0.93 * 255, rounded to 237, and index 1 becomes 31.
                if (levels >= 256) {
                    out.push_back(static_cast<uint8_t>(std::lround(PaletteValue(idx, cv.samples == 1 ? 0 : c) * 255.0)));
                } else {
                    // Below 256 levels the index itself is the value, folded into range: with 4
                    // levels, index 6 becomes 2 and index 4 becomes 0, the background.
                    out.push_back(static_cast<uint8_t>(idx % levels));
                }
            }
        }
    return out;
}

Bytes MakeImage(const std::string &cls, uint32_t w, uint32_t h, uint32_t samples, uint32_t levels, uint32_t seed) {
    // One generator serves the whole image, so adding, removing or moving a draw changes
    // everything drawn after it. A class that no branch names is drawn as text.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(std::size_t{w} * h * samples);
    if (cls == "photo" || cls == "palette" || cls == "bilevel") {
        // palette: the photograph in a few colours; bilevel: in two.
        const uint32_t q = cls == "bilevel" ? 2 : cls == "palette" ? std::min<uint32_t>(levels, 16) : levels;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < samples; ++c) {
                    const uint8_t v = Quantise(PhotoValue(x, y, c, rng), q, x, y);
                    // Fewer levels are spread over the full range: bilevel at 256 levels gives 0
                    // and 255, and palette gives v * 255 / 15, the multiples of 17. q is at least
                    // 2, so the divisor is not zero.
                    out.push_back(q == levels ? v : static_cast<uint8_t>(v * (levels - 1) / (q - 1)));
                }
        return out;
    }
    if (cls == "noise") {
        for (std::size_t i = 0; i < std::size_t{w} * h * samples; ++i) out.push_back(static_cast<uint8_t>(rng() % levels));
        return out;
    }
    if (cls == "uniform") {
        // The middle level: 128 at 8 bits, 1 at 1 bit.
        out.assign(std::size_t{w} * h * samples, static_cast<uint8_t>(levels / 2));
        return out;
    }
    Canvas cv(w, h, samples, 0);
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    if (cls == "screenshot") {
        // Windows with title bars, text and a few flat controls.
        cv.Rect(0, 0, W, 24, 6);
        for (int i = 0; i < 6; ++i) {
            // The remainders need w and h of at least 2. Starting at row 24 or lower keeps the
            // windows clear of the bar across the top.
            const int x0 = static_cast<int>(rng() % (w / 2)), y0 = 24 + static_cast<int>(rng() % (h / 2));
            // A window is at least 120 wide and 80 high before it is cut at the canvas edge. Later
            // windows cover earlier ones.
            const int x1 = std::min(W, x0 + 120 + static_cast<int>(rng() % (w / 2)));
            const int y1 = std::min(H, y0 + 80 + static_cast<int>(rng() % (h / 2)));
            cv.Rect(x0, y0, x1, y1, 0);
            cv.Rect(x0, y0, x1, y0 + 18, 2);
            // Text starts 8 rows below the 18-row title bar, and the bound keeps the 7-row glyphs
            // inside the window.
            for (int y = y0 + 26; y + 16 < y1; y += 16) cv.TextLine(x0 + 6, y, x1 - 6, 1, 1, rng);
            // A 62 x 18 control near the lower right corner, drawn last so that it covers any text
            // there. On a small canvas its left and top can be negative, and Set clips them.
            cv.Rect(x1 - 70, y1 - 26, x1 - 8, y1 - 8, 3 + static_cast<uint32_t>(rng() % 3));
        }
    } else if (cls == "lineart") {
        for (int i = 0; i < 60; ++i) {
            cv.Line(static_cast<int>(rng() % w), static_cast<int>(rng() % h), static_cast<int>(rng() % w),
                    static_cast<int>(rng() % h), 1 + static_cast<int>(rng() % 3), 1 + static_cast<uint32_t>(rng() % 4));
        }
        // Flat boxes with sides of 20 to 99 pixels go over the lines; those that run past the edge
        // are clipped by Set.
        for (int i = 0; i < 8; ++i) {
            const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
            cv.Rect(x0, y0, x0 + 20 + static_cast<int>(rng() % 80), y0 + 20 + static_cast<int>(rng() % 80),
                    2 + static_cast<uint32_t>(rng() % 5));
        }
    } else {  // text: dark glyphs on a light page
        for (int y = 8; y + 16 < H; y += 18) cv.TextLine(8, y, W - 8, 2, 1, rng);
    }
    // This must come before FromCanvas, whose remainder by 2 would turn the even colours 2, 4 and
    // 6 into background.
    if (levels == 2) {
        // Two levels: light stays 0, every drawn colour becomes 1.
        for (auto &c : cv.colour) c = c == 0 ? 0 : 1;
    }
    return FromCanvas(cv, levels);
}

// ---------------------------------------------------------------------------

struct ManifestRow {
    // `kind` is the last of the eight columns and holds a class name or "edge". `row` ends up in
    // DataSet::rowPixels.
    std::string name, kind;
    int mode = 0;
    uint32_t bits = 0, samples = 0, row = 0, width = 0, height = 0;
};

std::vector<ManifestRow> ReadManifest(const std::string &dir) {
    std::vector<ManifestRow> rows;
    std::ifstream f(dir + "/MANIFEST.tsv");
    std::string line;
    // The first line is a heading and is dropped. When the file cannot be opened this read fails
    // too, and the result is an empty list.
    if (!std::getline(f, line)) return rows;
    while (std::getline(f, line)) {
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        // Columns past the eighth are ignored. A line whose last column is empty splits into seven
        // fields and is skipped as well.
        if (col.size() < 8) continue;
        ManifestRow r;
        r.name = col[0];
        // Text that is not a number gives mode 0, which LoadDataSets filters out.
        r.mode = std::atoi(col[1].c_str());
        r.bits = static_cast<uint32_t>(std::strtoul(col[2].c_str(), nullptr, 10));
        r.samples = static_cast<uint32_t>(std::strtoul(col[3].c_str(), nullptr, 10));
        r.row = static_cast<uint32_t>(std::strtoul(col[4].c_str(), nullptr, 10));
        r.width = static_cast<uint32_t>(std::strtoul(col[5].c_str(), nullptr, 10));
        r.height = static_cast<uint32_t>(std::strtoul(col[6].c_str(), nullptr, 10));
        r.kind = col[7];
        rows.push_back(r);
    }
    return rows;
}

// The target class of a corpus vector, or "" to leave it out: the edge
// vectors are there to catch faults, except the uniform images.
std::string ClassOf(const ManifestRow &r) {
    // For edge rows the kind says nothing about the content, so the class has to come from the
    // name.
    if (r.kind == "edge") return r.name.find("uniform") != std::string::npos ? "uniform" : "";
    for (const char *c : kClasses)
        if (r.kind == c) return c;
    return "";
}

// Vectors below this decoded size measure the calls' fixed costs more than
// coding; they are left out.
constexpr std::size_t kMinPlain = 2048;

std::size_t Mode1Bytes(uint32_t w, uint32_t h, uint32_t bits) {
    // The division comes before the multiplication by h because each row is padded on its own: 10
    // pixels at 4 bits take 40 bits, so 5 bytes a row, while 3 pixels at 2 bits still take 1.
    return bits == 8 ? std::size_t{w} * h : (std::size_t{w} * bits + 7) / 8 * h;
}

bool FinishMode1(DataSet &d) {
#ifdef RIVUROV_BENCH_GIFLIB
    // Needs `image`, `lzw` and `plain` already filled in, since the other mode 1 fields are
    // derived from them.
    const uint32_t bits = d.Bits();
    d.pixels = bits == 8 ? d.plain : UnpackRows(d.plain, d.image.width, d.image.height, bits);
    // GIF allows no minimum code size below 2, so 1-bit images are framed with 2.
    d.peerFile = rivurov_test::WrapGif(static_cast<int>(d.image.width), static_cast<int>(d.image.height),
                                       static_cast<int>(bits), static_cast<int>(std::max<uint32_t>(2, bits)), d.lzw);
    d.raw = d.plain;
    return true;
#else
    (void)d;
    return false;
#endif
}

bool LoadCorpusVector(const ManifestRow &r, const std::string &dir, DataSet &d) {
    // Expects two files per row, the code stream in .lzw and its decoded bytes in .out. On false,
    // d is left partly filled and should be dropped.
    d.name = r.name;
    d.cls = ClassOf(r);
    d.mode = r.mode;
    d.image = StripImage{r.width, r.height, static_cast<uint16_t>(r.bits), static_cast<uint16_t>(r.samples),
                         static_cast<uint16_t>(r.mode == 3 ? 2 : 1)};
    d.rowPixels = static_cast<uint16_t>(r.row);
    d.lzw = ReadFile(dir + "/" + r.name + ".lzw");
    d.plain = ReadFile(dir + "/" + r.name + ".out");
    if (d.lzw.empty() || d.plain.size() < kMinPlain) return false;
    if (r.mode == 1) {
        // UnpackRows indexes by width and height without looking at the buffer's size, so a
        // mismatch has to be caught before FinishMode1 runs.
        if (d.plain.size() != Mode1Bytes(r.width, r.height, r.bits)) return false;
        return FinishMode1(d);
    }
    if (d.plain.size() != d.image.StripBytes()) return false;
    d.peerFile = rivurov_test::TiffWithRawStrip(d.image, d.lzw);
    if (r.mode == 3) {
        // Declaring predictor 1 (none) over the same stream makes libtiff undo the LZW coding but
        // leave the differences in place, and those are the bytes an encoder takes in mode 3.
        StripImage flat = d.image;
        flat.predictor = 1;
        d.raw = rivurov_test::ReadEncodedStrip(rivurov_test::TiffWithRawStrip(flat, d.lzw));
        if (d.raw.size() != d.plain.size()) return false;
    } else {
        d.raw = d.plain;
    }
    return true;
}

// A generated vector of class `cls` in mode `mode` at `bits` bits.
bool MakeSynthetic(const std::string &cls, int mode, uint32_t bits, DataSet &d) {
    // The name carries the mode, the depth (mode 1 only) and the class, as in gen-m1-4-photo or
    // gen-m2-photo.
    d.name = "gen-m" + std::to_string(mode) + (mode == 1 ? "-" + std::to_string(bits) : "") + "-" + cls;
    d.cls = cls;
    d.mode = mode;
    d.synthetic = true;
    // Seeding from the name gives the vectors different random sequences. std::hash varies between
    // standard libraries, and the images vary with it.
    const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(d.name));
    if (mode == 1) {
#ifdef RIVUROV_BENCH_GIFLIB
        // About 256 KB of 8-bit pixels, 128 KB packed below 8 bits.
        const uint32_t w = bits == 8 ? 512 : 1024;
        // The height doubles as the depth halves, which keeps the packed size level: 1024 x 256 at
        // 4 bits and 1024 x 1024 at 1 bit are both 131,072 bytes.
        const uint32_t h = bits == 8 ? 512 : bits == 4 ? 256 : bits == 2 ? 512 : 1024;
        rivurov_test::GifImage g;
        g.width = static_cast<int>(w);
        g.height = static_cast<int>(h);
        g.colorBits = static_cast<int>(bits);
        g.indices = MakeImage(cls, w, h, 1, 1u << bits, seed);
        rivurov_test::GifLzw lzw;
        if (!rivurov_test::ExtractLzw(rivurov_test::GiflibWriteGif(g), &lzw)) return false;
        d.image = StripImage{w, h, static_cast<uint16_t>(bits), 1, 1};
        d.rowPixels = static_cast<uint16_t>(bits == 8 ? 0 : w);
        d.lzw = lzw.stream;
        // MakeImage returns one byte per pixel, so shallower depths are packed here to match what
        // rivurov delivers.
        d.plain = bits == 8 ? g.indices : PackRows(g.indices, w, h, bits);
        return FinishMode1(d);
#else
        return false;
#endif
    }
    if (mode == 2) {
        // 8-bit grey, 512 x 512; bilevel at 1 bit, 2048 x 1024.
        const bool one = cls == "bilevel";
        // Both layouts come to 262,144 bytes, so the bilevel vector is as long as the grey ones.
        d.image = one ? StripImage{2048, 1024, 1, 1, 1} : StripImage{512, 512, 8, 1, 1};
        Bytes values = MakeImage(cls, d.image.width, d.image.height, 1, one ? 2 : 256, seed);
        d.plain = one ? PackRows(values, d.image.width, d.image.height, 1) : values;
        d.peerFile = rivurov_test::TiffWithEncodedStrip(d.image, d.plain);
        d.lzw = rivurov_test::ReadRawStrip(d.peerFile);
        d.raw = d.plain;
        return true;
    }
    // Mode 3: 8-bit RGB, 320 x 272, written by libtiff with the predictor.
    d.image = StripImage{320, 272, 8, 3, 2};
    d.rowPixels = 320;
    d.plain = MakeImage(cls, d.image.width, d.image.height, 3, 256, seed);
    d.peerFile = rivurov_test::TiffWithEncodedStrip(d.image, d.plain);
    d.lzw = rivurov_test::ReadRawStrip(d.peerFile);
    StripImage flat = d.image;
    flat.predictor = 1;
    d.raw = rivurov_test::ReadEncodedStrip(rivurov_test::TiffWithRawStrip(flat, d.lzw));
    return d.raw.size() == d.plain.size();
}

// Small strips, as libtiff and most writers cut images (about 8 KB a
// strip): the kinds the comparison looks at in that size class.
const char *const kSmallKinds[6] = {"photo", "screenshot", "palette", "bilevel", "text", "icon"};
constexpr std::size_t kSmallStrip = 8192;

// The kind of a corpus vector among kSmallKinds, or "".
std::string SmallKindOf(const DataSet &d) {
    // Size comes first: only strips of at most 8,192 decoded bytes count as small.
    if (d.plain.size() > kSmallStrip) return "";
    // Icons are tested before the class, because an icon strip may carry the class "screenshot",
    // as those from MakeSmallStrip do.
    if (d.name.find("icon") != std::string::npos) return "icon";
    for (const char *k : kSmallKinds)
        if (d.cls == k) return k;
    return "";
}

// A generated strip of about 8 KB of kind `kind` in mode 2 or 3: rows cut
// from the middle of a larger generated image, written by libtiff (with
// the predictor in mode 3). Photo and screenshot strips are 8-bit RGB,
// palette 8-bit indices, bilevel 1 bit in mode 2 (8-bit 0 and 255 in mode
// 3, where the predictor needs whole bytes), text grey antialiased-looking
// glyphs at 8 bits (1 bit in mode 2), icon a whole 32 x 32 RGBA image.
bool MakeSmallStrip(const std::string &kind, int mode, DataSet &d) {
    d.name = "gen-m" + std::to_string(mode) + "-small-" + kind;
    d.cls = kind == "icon" ? "screenshot" : kind;
    d.mode = mode;
    d.synthetic = true;
    const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(d.name));
    // In mode 3 these kinds stay at 8 bits, since the predictor works on whole samples.
    const bool oneBit = mode == 2 && (kind == "bilevel" || kind == "text");
    uint32_t w, rows, samples, fullHeight;
    std::string drawn = kind;
    if (kind == "icon") {
        // Here the strip is as high as the image, so the cut below starts at row 0 and takes
        // everything.
        w = 32, rows = 32, samples = 4, fullHeight = 32;
        drawn = "screenshot";
    } else if (oneBit) {
        // 216 bytes a row times 36 rows is 7,776 bytes. The layouts below give 8,192 and 7,680, so
        // no kind exceeds kSmallStrip.
        w = 1728, rows = 36, samples = 1, fullHeight = 512;  // a fax-wide page
    } else if (kind == "palette" || kind == "text" || kind == "bilevel") {
        w = 1024, rows = 8, samples = 1, fullHeight = 384;
    } else {
        w = 512, rows = 5, samples = 3, fullHeight = 384;
    }
    const uint32_t levels = oneBit ? 2 : 256;
    const Bytes full = MakeImage(drawn, w, fullHeight, samples, levels, seed);
    // The middle rows are used because the top may hold only margin or a plain bar. With 384 rows
    // and 5 wanted, y0 is 189 and the photo strip crosses the disc.
    const uint32_t y0 = (fullHeight - rows) / 2;
    const std::size_t rowValues = std::size_t{w} * samples;
    // Offsets count values, one byte per sample, so the cut has to happen before PackRows.
    Bytes values(full.begin() + static_cast<std::ptrdiff_t>(y0 * rowValues),
                 full.begin() + static_cast<std::ptrdiff_t>((y0 + rows) * rowValues));
    if (kind == "icon") {
        // Opaque where drawn, clear elsewhere.
        for (std::size_t i = 3; i < values.size(); i += 4) values[i] = values[i - 1] == values[i - 3] ? 0 : 255;
    }
    d.image = StripImage{w, rows, static_cast<uint16_t>(oneBit ? 1 : 8), static_cast<uint16_t>(samples),
                         static_cast<uint16_t>(mode == 3 ? 2 : 1)};
    d.rowPixels = static_cast<uint16_t>(mode == 3 ? w : 0);
    d.plain = oneBit ? PackRows(values, w, rows, 1) : values;
    d.peerFile = rivurov_test::TiffWithEncodedStrip(d.image, d.plain);
    d.lzw = rivurov_test::ReadRawStrip(d.peerFile);
    if (mode == 2) {
        d.raw = d.plain;
        return !d.lzw.empty();
    }
    StripImage flat = d.image;
    flat.predictor = 1;
    d.raw = rivurov_test::ReadEncodedStrip(rivurov_test::TiffWithRawStrip(flat, d.lzw));
    return !d.lzw.empty() && d.raw.size() == d.plain.size();
}

}  // namespace

Bytes PackRows(const Bytes &pixels, uint32_t width, uint32_t height, uint32_t bits) {
    const std::size_t rowBytes = (std::size_t{width} * bits + 7) / 8;
    // The bytes must start at 0 because pixels are OR-ed in; unused bits at the end of a row stay
    // 0.
    Bytes out(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = pixels[std::size_t{y} * width + x] & ((1u << bits) - 1);
            const std::size_t bit = std::size_t{x} * bits;
            // The depth has to divide 8 so that no pixel straddles two bytes. At 2 bits, pixel 1
            // starts at bit 2 and is shifted left by 8 - 2 - 2 = 4.
            out[y * rowBytes + bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
    return out;
}

Bytes UnpackRows(const Bytes &packed, uint32_t width, uint32_t height, uint32_t bits) {
    const std::size_t rowBytes = (std::size_t{width} * bits + 7) / 8;
    Bytes out(std::size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The same position arithmetic as PackRows, with the shift reversed; padding bits at
            // the end of a row are never read.
            const std::size_t bit = std::size_t{x} * bits;
            out[std::size_t{y} * width + x] =
                static_cast<uint8_t>((packed[y * rowBytes + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
    return out;
}

bool LoadCorpusVectorByName(const std::string &dir, const std::string &name, DataSet *out) {
    // No filter on class or mode applies here, so edge vectors can be loaded by name, with an
    // empty class. The size checks of LoadCorpusVector still hold.
    for (const ManifestRow &r : ReadManifest(dir))
        if (r.name == name) return LoadCorpusVector(r, dir, *out);
    return false;
}

std::vector<DataSet> LoadDataSets(const std::string &dir, bool withGif, std::string *note) {
    // `note` is written at the end in all cases, so it must not be null.
    std::vector<DataSet> sets;
    // (mode, depth in mode 1, class) already covered by the corpus.
    std::set<std::string> covered;
    auto key = [](int mode, uint32_t bits, const std::string &cls) {
        // Depth counts only in mode 1: a corpus photo of any depth in mode 2 gives "2//photo" and
        // suppresses the generated one.
        return std::to_string(mode) + "/" + (mode == 1 ? std::to_string(bits) : "") + "/" + cls;
    };
    const std::vector<ManifestRow> rows = dir.empty() ? std::vector<ManifestRow>{} : ReadManifest(dir);
    std::size_t fromCorpus = 0;
    for (const ManifestRow &r : rows) {
        if (ClassOf(r).empty() || r.mode < 1 || r.mode > 3 || (r.mode == 1 && !withGif)) continue;
        DataSet d;
        // A row that fails to load is not marked as covered, so a generated vector can take its
        // place.
        if (!LoadCorpusVector(r, dir, d)) continue;
        // The key has to be taken before the move on the next line empties d.
        covered.insert(key(d.mode, d.Bits(), d.cls));
        sets.push_back(std::move(d));
        ++fromCorpus;
    }
    std::size_t generated = 0;
    auto add = [&](int mode, uint32_t bits) {
        for (const char *cls : kClasses) {
            if (covered.count(key(mode, bits, cls))) continue;
            DataSet d;
            if (!MakeSynthetic(cls, mode, bits, d)) continue;
            sets.push_back(std::move(d));
            ++generated;
        }
    };
    add(2, 8);
    add(3, 8);
    // Small strips of the kinds the corpus lacks in that size class.
    std::set<std::string> smallCovered;
    // Larger vectors add a key with an empty kind, such as "2/", which matches no entry of
    // kSmallKinds.
    for (const DataSet &d : sets) smallCovered.insert(std::to_string(d.mode) + "/" + SmallKindOf(d));
    for (int mode : {2, 3})
        for (const char *kind : kSmallKinds) {
            if (smallCovered.count(std::to_string(mode) + "/" + kind)) continue;
            DataSet d;
            if (!MakeSmallStrip(kind, mode, d)) continue;
            sets.push_back(std::move(d));
            ++generated;
        }
    if (withGif)
        for (uint32_t bits : {8u, 4u, 2u, 1u}) add(1, bits);
    *note = (fromCorpus ? std::to_string(fromCorpus) + " corpus vectors from " + dir : std::string("no corpus")) +
            ", " + std::to_string(generated) + " generated";
    return sets;
}

}  // namespace rivurov_bench
