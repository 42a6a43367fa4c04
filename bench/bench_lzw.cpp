// Throughput of rivurov against libtiff on the same TIFF-order strips, both
// peers in one run so that their numbers come from the same machine state.
//
// Benchmark names are <operation>/<peer>/<data set>:
//   decode       mode 2 vs TIFFReadEncodedStrip on an LZW strip
//   decode_pred  mode 3 (8-bit RGB) vs TIFFReadEncodedStrip, Predictor=2
//   encode       mode 2 vs TIFFWriteEncodedStrip with Compression=LZW;
//                peer "libtiff-none" writes the same file uncompressed and
//                shows libtiff's fixed cost of making a file
// Every benchmark counts the decoded (plain) size in bytes/second. bench/
// compare.py turns a JSON run into rivurov/libtiff ratios.
//
// How each peer is driven:
//   rivurov  one context per benchmark; each decode iteration restarts it
//            with KelLzwDecodeInitNoMalloc and runs the usual loop: input
//            pieces of 65,535 bytes, output lent in windows of 65,535 bytes
//            straight into the destination image. Each encode iteration is
//            a whole stream: KelLzwEncodeInit (one allocation), the work
//            loop with the same piece and window sizes, KelLzwEncodeDone
//            (which releases the block).
//   libtiff  decode: the in-memory TIFF is opened once (MemTiff also offers
//            libtiff a mapping of it); each iteration is one
//            TIFFReadEncodedStrip, so whatever per-strip set-up libtiff does
//            in that call is counted with the decoding. Encode: each
//            iteration makes a fresh in-memory file (TIFFClientOpen, tags,
//            one TIFFWriteEncodedStrip, TIFFClose writing the directory);
//            compare with libtiff-none for that fixed part.
// The synthetic-tiny data set (16 bytes) shows the per-call fixed costs of
// both peers.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "memtiff.h"
#include "test_data.h"
#include "rivurov.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rivurov_test::MemTiff;
using rivurov_test::StripImage;

constexpr std::size_t kPiece = 65535;   // input piece and output window
constexpr std::size_t kSlack = 65536;   // room past the expected output

// ---------------------------------------------------------------------------
// rivurov: whole strips through the public calls.

using LendFn = int32_t(RIVUROV_CALL *)(KelLzwRecord *, uint32_t, uint8_t *);

// Lend the next output window, at most kPiece bytes, at dst + got.
void LendOutput(KelLzwRecord &rec, uint8_t *dst, std::size_t cap, std::size_t got,
                LendFn lend = KelLzwDecodeInitOutputData) {
    const std::size_t k = std::min(cap - got, kPiece);
    lend(&rec, static_cast<uint32_t>(k), dst + got);
}

void NextPiece(KelLzwRecord &rec, const uint8_t *src, std::size_t n, std::size_t &pos) {
    const std::size_t k = std::min(n - pos, kPiece);
    rec.inStart = src + pos;
    rec.inNext = rec.inStart;
    rec.inEnd = rec.inStart + k;
    rec.inLeft = static_cast<uint16_t>(k);
    pos += k;
}

// Decode one strip on a context that already has its block (and, in mode 3,
// its pixel layout). Returns the bytes written to dst, or -1 on a damaged
// stream or a destination that is too small.
long RivDecode(KelLzwRecord &rec, const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwDecodeInitNoMalloc(&rec);
    std::size_t pos = std::min(n, kPiece);
    KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(pos), src);
    std::size_t got = 0;
    LendOutput(rec, dst, cap, got);
    int32_t res;
    for (;;) {
        res = KelLzwDecode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            // A reset window was filled whole; during a wind-down the last
            // one may come back partly filled.
            got += static_cast<std::size_t>(rec.outNext == rec.outStart ? rec.outEnd - rec.outStart
                                                                        : rec.outNext - rec.outStart);
            if (got == cap) return -1;
            LendOutput(rec, dst, cap, got);
            continue;
        }
        if (res == LZW_NEED_INPUT && pos < n) {
            NextPiece(rec, src, n, pos);
            continue;
        }
        break;
    }
    got += static_cast<std::size_t>(rec.outNext - rec.outStart);
    if (res == LZW_NEED_INPUT) {
        // The strip ended without its end code: take what is still staged.
        for (;;) {
            if (got == cap) return -1;
            LendOutput(rec, dst, cap, got);
            const int32_t f = KelLzwDecodeFlush(&rec);
            got += static_cast<std::size_t>((f == LZW_OUTPUT_FULL ? rec.outEnd : rec.outNext) - rec.outStart);
            if (f != LZW_OUTPUT_FULL) break;
        }
    }
    return res == LZW_ERR_CODE ? -1 : static_cast<long>(got);
}

// Encode a whole stream in mode 2 into dst (capacity cap). Returns the
// stream's size, or -1 when dst is too small.
long RivEncode(const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwRecord rec;
    if (KelLzwEncodeInit(&rec, LZW_MODE_TIFF) != LZW_OK) return -1;
    std::size_t pos = std::min(n, kPiece);
    KelLzwEncodeInitInputData(&rec, static_cast<uint32_t>(pos), src);
    std::size_t got = 0;
    LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
    for (;;) {
        const int32_t res = KelLzwEncode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            got += static_cast<std::size_t>(rec.outEnd - rec.outStart);
            if (got == cap) break;
            LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
            continue;
        }
        if (pos < n) {
            NextPiece(rec, src, n, pos);
            continue;
        }
        break;
    }
    for (;;) {
        if (got == cap) {
            // No room to end the stream: just release the block.
            KelLzwDecodeDone(&rec);
            return -1;
        }
        const int32_t res = KelLzwEncodeDone(&rec);
        if (res != LZW_OUTPUT_FULL) break;
        got += static_cast<std::size_t>(rec.outEnd - rec.outStart);
        LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
    }
    got += static_cast<std::size_t>(rec.outNext - rec.outStart);
    return static_cast<long>(got);
}

// A decode context with its block, released at scope end.
class DecodeContextHolder {
public:
    explicit DecodeContextHolder(const StripImage &im, bool predictor) {
        ok_ = KelLzwDecodeInit(&rec_, predictor ? LZW_MODE_TIFF_PREDICTOR : LZW_MODE_TIFF) == LZW_OK;
        if (ok_ && predictor) {
            KelLzwDecodeSetBitsPerSample(&rec_, im.bitsPerSample);
            KelLzwDecodeSetSamplesPerPixel(&rec_, im.samplesPerPixel);
            rec_.rowPixels = static_cast<uint16_t>(im.width);
        }
    }
    ~DecodeContextHolder() {
        if (ok_) KelLzwDecodeDone(&rec_);
    }
    DecodeContextHolder(const DecodeContextHolder &) = delete;
    DecodeContextHolder &operator=(const DecodeContextHolder &) = delete;
    bool ok() const { return ok_; }
    KelLzwRecord &rec() { return rec_; }

private:
    KelLzwRecord rec_{};
    bool ok_ = false;
};

// ---------------------------------------------------------------------------
// libtiff through its public calls.

// One fresh in-memory file holding `data` as its one strip. Returns the
// file's size, or 0 when libtiff refuses. `data` is not changed without a
// predictor.
std::size_t LibtiffWriteFile(const StripImage &im, uint16_t compression, uint8_t *data, std::size_t n) {
    MemTiff f;
    TIFF *t = f.Open("w");
    if (t == nullptr) return 0;
    WriteStripTags(t, im, compression);
    const tmsize_t w = TIFFWriteEncodedStrip(t, 0, data, static_cast<tmsize_t>(n));
    TIFFClose(t);
    return w < 0 ? 0 : f.Data().size();
}

// ---------------------------------------------------------------------------
// Data sets.

struct DataSet {
    std::string name;
    StripImage image;
    Bytes plain;  // what decoding delivers (mode 3: predictor undone)
    Bytes lzw;    // the strip
    Bytes tiff;   // a TIFF file holding `lzw` as its one strip
};

Bytes ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A smooth image with fine grain: per channel a few low-frequency waves plus
// noise of a few levels, and some edges. Compresses like a photograph (LZW
// ratio well below 2).
Bytes PhotoLikeRgb(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(std::size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const bool inDisc = (x - 600.0) * (x - 600.0) + (y - 380.0) * (y - 380.0) < 200.0 * 200.0;
            for (uint32_t c = 0; c < 3; ++c) {
                double v = 110.0 + 60.0 * std::sin(x * (0.004 + 0.002 * c) + y * 0.003) +
                           35.0 * std::cos(y * (0.011 - 0.003 * c) - x * 0.002);
                if (inDisc) v = 0.6 * v + 70.0 + 20.0 * c;
                v += static_cast<double>(rng() % 3) - 1.0;
                b.push_back(static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
            }
        }
    }
    return b;
}

// Runs of 50 to 5,000 repeated bytes, a few values.
Bytes LongRuns(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const uint8_t v = static_cast<uint8_t>(rng() % 8 * 31);
        std::size_t len = 50 + rng() % 4951;
        while (len-- && b.size() < n) b.push_back(v);
    }
    return b;
}

// A data set whose strip libtiff writes from `plain` (with the predictor
// when im.predictor is 2).
DataSet Synthetic(const std::string &name, const StripImage &im, Bytes plain) {
    DataSet d;
    d.name = name;
    d.image = im;
    d.tiff = rivurov_test::TiffWithEncodedStrip(im, plain);
    d.lzw = rivurov_test::ReadRawStrip(d.tiff);
    d.plain = std::move(plain);
    return d;
}

struct ManifestRow {
    std::string name, kind;
    int mode = 0;
    uint32_t bits = 0, samples = 0, width = 0, height = 0;
    std::size_t outSize = 0;
};

std::string CorpusDir() {
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    return env != nullptr && *env != '\0' ? env : RIVUROV_CORPUS_DIR;
}

std::vector<ManifestRow> ReadManifest(const std::string &dir) {
    std::vector<ManifestRow> rows;
    std::ifstream f(dir + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(f, line)) return rows;  // absent, or header only
    while (std::getline(f, line)) {
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        if (col.size() < 8) continue;
        ManifestRow r;
        r.name = col[0];
        r.mode = std::atoi(col[1].c_str());
        r.bits = static_cast<uint32_t>(std::strtoul(col[2].c_str(), nullptr, 10));
        r.samples = static_cast<uint32_t>(std::strtoul(col[3].c_str(), nullptr, 10));
        r.width = static_cast<uint32_t>(std::strtoul(col[5].c_str(), nullptr, 10));
        r.height = static_cast<uint32_t>(std::strtoul(col[6].c_str(), nullptr, 10));
        r.kind = col[7];
        std::ifstream out(dir + "/" + r.name + ".out", std::ios::binary | std::ios::ate);
        if (!out) continue;
        r.outSize = static_cast<std::size_t>(out.tellg());
        rows.push_back(r);
    }
    return rows;
}

// The largest `perKind` vectors of each of the kinds that accept(row) lets
// through, at least 256 KB decoded, largest first.
std::vector<DataSet> CorpusSets(const std::vector<ManifestRow> &rows, const std::string &dir, int mode,
                                std::size_t perKind, const std::function<bool(const ManifestRow &)> &accept) {
    std::vector<ManifestRow> pick;
    for (const auto &r : rows)
        if (r.mode == mode && r.outSize >= 256 * 1024 && accept(r)) pick.push_back(r);
    std::stable_sort(pick.begin(), pick.end(),
                     [](const ManifestRow &a, const ManifestRow &b) { return a.outSize > b.outSize; });
    std::map<std::string, std::size_t> taken;
    std::vector<DataSet> sets;
    for (const auto &r : pick) {
        if (taken[r.kind]++ >= perKind) continue;
        DataSet d;
        d.name = r.name;
        d.image.width = r.width;
        d.image.height = r.height;
        d.image.bitsPerSample = static_cast<uint16_t>(r.bits);
        d.image.samplesPerPixel = static_cast<uint16_t>(r.samples);
        d.image.predictor = mode == 3 ? 2 : 1;
        d.lzw = ReadFile(dir + "/" + r.name + ".lzw");
        d.plain = ReadFile(dir + "/" + r.name + ".out");
        if (d.lzw.empty() || d.plain.size() != d.image.StripBytes()) continue;
        d.tiff = rivurov_test::TiffWithRawStrip(d.image, d.lzw);
        sets.push_back(std::move(d));
    }
    return sets;
}

bool IsImageKind(const ManifestRow &r) {
    return r.kind == "photo" || r.kind == "screenshot" || r.kind == "lineart";
}

// ---------------------------------------------------------------------------
// Benchmarks.

void SetBytes(benchmark::State &state, std::size_t perIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(perIteration));
}

void BenchRivDecode(benchmark::State &state, const DataSet *d, bool predictor) {
    DecodeContextHolder ctx(d->image, predictor);
    if (!ctx.ok()) {
        state.SkipWithError("KelLzwDecodeInit failed");
        return;
    }
    const std::size_t cap = d->plain.size() + kSlack;
    Bytes out(cap);
    long n = 0;
    for (auto _ : state) {
        n = RivDecode(ctx.rec(), d->lzw.data(), d->lzw.size(), out.data(), cap);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (n != static_cast<long>(d->plain.size()) || !std::equal(d->plain.begin(), d->plain.end(), out.begin())) {
        state.SkipWithError("rivurov decoded output differs from the expected bytes");
        return;
    }
    SetBytes(state, d->plain.size());
    state.counters["lzw_bytes"] = static_cast<double>(d->lzw.size());
}

void BenchLibtiffDecode(benchmark::State &state, const DataSet *d) {
    MemTiff f(d->tiff);
    TIFF *t = f.Open("r");
    if (t == nullptr) {
        state.SkipWithError("libtiff cannot open the file");
        return;
    }
    const tmsize_t size = TIFFStripSize(t);
    Bytes out(static_cast<std::size_t>(size > 0 ? size : 1));
    tmsize_t n = 0;
    for (auto _ : state) {
        n = TIFFReadEncodedStrip(t, 0, out.data(), size);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    TIFFClose(t);
    if (n != static_cast<tmsize_t>(d->plain.size()) || !std::equal(d->plain.begin(), d->plain.end(), out.begin())) {
        state.SkipWithError("libtiff decoded output differs from the expected bytes");
        return;
    }
    SetBytes(state, d->plain.size());
    state.counters["lzw_bytes"] = static_cast<double>(d->lzw.size());
}

void BenchRivEncode(benchmark::State &state, const DataSet *d) {
    const std::size_t cap = d->plain.size() * 3 / 2 + kSlack;
    Bytes out(cap);
    long n = 0;
    for (auto _ : state) {
        n = RivEncode(d->plain.data(), d->plain.size(), out.data(), cap);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (n < 0) {
        state.SkipWithError("rivurov encode failed");
        return;
    }
    // The stream must read back through libtiff as the input.
    out.resize(static_cast<std::size_t>(n));
    StripImage im = d->image;
    im.predictor = 1;
    if (rivurov_test::ReadEncodedStrip(rivurov_test::TiffWithRawStrip(im, out)) != d->plain) {
        state.SkipWithError("libtiff does not read rivurov's stream back as the input");
        return;
    }
    SetBytes(state, d->plain.size());
    state.counters["lzw_bytes"] = static_cast<double>(n);
}

void BenchLibtiffEncode(benchmark::State &state, const DataSet *d, uint16_t compression) {
    StripImage im = d->image;
    im.predictor = 1;  // 8-bit data without a predictor is written as is
    Bytes data = d->plain;
    std::size_t fileSize = 0;
    for (auto _ : state) {
        fileSize = LibtiffWriteFile(im, compression, data.data(), data.size());
        benchmark::DoNotOptimize(fileSize);
    }
    if (fileSize == 0) {
        state.SkipWithError("libtiff refused to write the file");
        return;
    }
    SetBytes(state, d->plain.size());
    state.counters["file_bytes"] = static_cast<double>(fileSize);
}

template <class Fn>
void Register(const std::string &name, Fn &&fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rivurov_test::QuietLibtiff();

    const uint32_t kW = 1024, kH = 768;
    const std::size_t kSynth = std::size_t{kW} * kH * 3;
    const StripImage rgb{kW, kH, 8, 3, 1};
    const StripImage rgbPred{kW, kH, 8, 3, 2};
    const StripImage tiny{16, 1, 8, 1, 1};

    // Kept alive for the whole run: the benchmarks point at them.
    std::vector<DataSet> plainSets, predictorSets;
    std::string corpusNote = "absent";
    const std::string dir = CorpusDir();
    const std::vector<ManifestRow> rows = ReadManifest(dir);
    if (!rows.empty()) {
        plainSets = CorpusSets(rows, dir, 2, 2, IsImageKind);
        predictorSets = CorpusSets(rows, dir, 3, 3, [](const ManifestRow &r) {
            return IsImageKind(r) && r.bits == 8 && r.samples == 3;
        });
        corpusNote = dir;
    }
    const Bytes photo = PhotoLikeRgb(kW, kH, 11);
    plainSets.push_back(Synthetic("synthetic-photo-rgb-1024x768", rgb, photo));
    plainSets.push_back(Synthetic("synthetic-random-rgb-1024x768", rgb, rivurov_test::RandomBytes(kSynth, 5)));
    plainSets.push_back(Synthetic("synthetic-runs-rgb-1024x768", rgb, LongRuns(kSynth, 9)));
    plainSets.push_back(Synthetic("synthetic-tiny-16B", tiny, rivurov_test::RandomBytes(16, 3)));
    predictorSets.push_back(Synthetic("synthetic-photo-rgb-1024x768", rgbPred, photo));

    benchmark::AddCustomContext("libtiff", TIFFGetVersion());
    benchmark::AddCustomContext("corpus", corpusNote);

    for (const DataSet &d : plainSets) {
        Register("decode/rivurov/" + d.name, [&d](benchmark::State &s) { BenchRivDecode(s, &d, false); });
        Register("decode/libtiff/" + d.name, [&d](benchmark::State &s) { BenchLibtiffDecode(s, &d); });
    }
    for (const DataSet &d : predictorSets) {
        Register("decode_pred/rivurov/" + d.name, [&d](benchmark::State &s) { BenchRivDecode(s, &d, true); });
        Register("decode_pred/libtiff/" + d.name, [&d](benchmark::State &s) { BenchLibtiffDecode(s, &d); });
    }
    for (const DataSet &d : plainSets) {
        Register("encode/rivurov/" + d.name, [&d](benchmark::State &s) { BenchRivEncode(s, &d); });
        Register("encode/libtiff/" + d.name,
                 [&d](benchmark::State &s) { BenchLibtiffEncode(s, &d, COMPRESSION_LZW); });
        Register("encode/libtiff-none/" + d.name,
                 [&d](benchmark::State &s) { BenchLibtiffEncode(s, &d, COMPRESSION_NONE); });
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
