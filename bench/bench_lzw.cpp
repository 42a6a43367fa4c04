// Throughput of rivurov beside its peers, on the same vectors in one run so
// that both numbers come from the same machine state:
//   modes 2 and 3 against libtiff (TIFFReadEncodedStrip, TIFFWriteEncodedStrip)
//   mode 1 against giflib (DGifGetLine, EGifPutLine on an in-memory GIF)
//
// Benchmark names are <operation>/<peer>/<vector>:
//   decode       mode 2            decode_pred  mode 3 (libtiff undoes its predictor too)
//   decode_gif   mode 1            encode       modes 2 and 3 (mode 3: the differenced bytes)
//   encode_gif   mode 1            mt_decode, mt_encode   rivurov on 1, 2, 4, ... threads
// Peer "libtiff-none" writes the same file uncompressed: libtiff's fixed
// cost of making a file. Every benchmark counts the decoded size in bytes
// per second: for mode 1 below 8 bits the packed bytes rivurov delivers and
// takes, also for giflib, which is handed one byte per pixel (unpacked
// outside the timed loop). The label carries mode, depth and class;
// bench/compare.py turns a JSON run into the comparison table.
//
// Every benchmark codes its vector once and checks the result before
// anything is timed: decoded bytes against the expected ones, encoded
// streams read back by the other peer.
//
// How each peer is driven:
//   rivurov  decode: one context per benchmark, restarted for every stream
//            with KelLzwDecodeInitNoMalloc; input pieces of 65,535 bytes,
//            output lent in windows of 65,535 bytes straight into the
//            destination image, the flush when a stream ends without its
//            end code. Encode: each stream is a whole life, KelLzwEncodeInit
//            (one allocation), the work calls with the same pieces and
//            windows, KelLzwEncodeDone.
//   libtiff  decode: the in-memory TIFF is opened once; each iteration is
//            one TIFFReadEncodedStrip. Encode: a fresh in-memory file per
//            iteration (TIFFClientOpen, tags, TIFFWriteEncodedStrip,
//            TIFFClose).
//   giflib   decode: DGifOpen on the in-memory GIF, the image descriptor,
//            DGifGetLine for every row, DGifCloseFile. Encode: EGifOpen to a
//            preallocated buffer, screen and image descriptors, EGifPutLine
//            for every row, EGifCloseFile.
//
// Flags of its own (before the Google Benchmark ones):
//   --smoke      one iteration of everything, threads 1 and 2: the checks
//                only, quick enough for CI; nothing is judged by speed
//   --no-corpus  generated vectors only, as on a machine without the corpus
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#ifdef RIVUROV_BENCH_GIFLIB
#include <gif_lib.h>

#include "memgif.h"
#endif

namespace rivurov_bench {

constexpr std::size_t kPiece = 65535;  // input piece and output window
constexpr std::size_t kSlack = 65536;  // room past the expected output

using LendFn = int32_t(RIVUROV_CALL *)(KelLzwRecord *, uint32_t, uint8_t *);

namespace {

// Lend the next output window, at most kPiece bytes, at dst + got.
void LendOutput(KelLzwRecord &rec, uint8_t *dst, std::size_t cap, std::size_t got, LendFn lend) {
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

}  // namespace

RivDecoder::RivDecoder(const DataSet &d) {
    ok_ = KelLzwDecodeInit(&rec_, static_cast<uint8_t>(d.mode)) == LZW_OK;
    if (!ok_) return;
    if (d.mode == LZW_MODE_TIFF_PREDICTOR) {
        KelLzwDecodeSetBitsPerSample(&rec_, d.image.bitsPerSample);
        KelLzwDecodeSetSamplesPerPixel(&rec_, d.image.samplesPerPixel);
        rec_.rowPixels = d.rowPixels;
    } else if (d.mode == LZW_MODE_GIF) {
        ok_ = KelLzwDecodeSetBitsPerSample(&rec_, d.image.bitsPerSample) == LZW_OK;
        rec_.rowPixels = d.rowPixels;
    }
}

RivDecoder::~RivDecoder() {
    if (rec_.prefix != nullptr) KelLzwDecodeDone(&rec_);
}

long RivDecoder::Decode(const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwRecord &rec = rec_;
    KelLzwDecodeInitNoMalloc(&rec);
    std::size_t pos = std::min(n, kPiece);
    KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(pos), src);
    std::size_t got = 0;
    LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData);
    int32_t res;
    for (;;) {
        res = KelLzwDecode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            // A reset window was filled whole; during a wind-down the last
            // one may come back partly filled.
            got += static_cast<std::size_t>(rec.outNext == rec.outStart ? rec.outEnd - rec.outStart
                                                                        : rec.outNext - rec.outStart);
            if (got == cap) return -1;
            LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData);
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
        // The stream ended without its end code: take what is still staged.
        for (;;) {
            if (got == cap) return -1;
            LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData);
            const int32_t f = KelLzwDecodeFlush(&rec);
            got += static_cast<std::size_t>((f == LZW_OUTPUT_FULL ? rec.outEnd : rec.outNext) - rec.outStart);
            if (f != LZW_OUTPUT_FULL) break;
        }
    }
    return res == LZW_ERR_CODE ? -1 : static_cast<long>(got);
}

long RivEncode(const DataSet &d, const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwRecord rec;
    if (KelLzwEncodeInit(&rec, static_cast<uint8_t>(d.mode)) != LZW_OK) return -1;
    if (d.mode == LZW_MODE_GIF) {
        if (KelLzwEncodeSetBitsPerSample(&rec, d.image.bitsPerSample) != LZW_OK) {
            KelLzwEncodeDone(&rec);
            return -1;
        }
        rec.rowPixels = d.rowPixels;
    }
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
            KelLzwDecodeDone(&rec);  // no room to end the stream: release the block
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

namespace {

// ---------------------------------------------------------------------------
// libtiff.

std::size_t LibtiffWriteFile(const StripImage &im, uint16_t compression, uint8_t *data, std::size_t n) {
    rivurov_test::MemTiff f;
    TIFF *t = f.Open("w");
    if (t == nullptr) return 0;
    WriteStripTags(t, im, compression);
    const tmsize_t w = TIFFWriteEncodedStrip(t, 0, data, static_cast<tmsize_t>(n));
    TIFFClose(t);
    return w < 0 ? 0 : f.Data().size();
}

// ---------------------------------------------------------------------------
// giflib.

#ifdef RIVUROV_BENCH_GIFLIB
struct GifSource {
    const uint8_t *p;
    std::size_t n, pos;
};

int GifReadMem(GifFileType *g, GifByteType *buf, int len) {
    auto *s = static_cast<GifSource *>(g->UserData);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(len < 0 ? 0 : len), s->n - s->pos);
    std::memcpy(buf, s->p + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}

struct GifSink {
    uint8_t *p;
    std::size_t cap, pos;
};

int GifWriteMem(GifFileType *g, const GifByteType *buf, int len) {
    auto *s = static_cast<GifSink *>(g->UserData);
    if (len < 0 || s->pos + static_cast<std::size_t>(len) > s->cap) return 0;
    std::memcpy(s->p + s->pos, buf, static_cast<std::size_t>(len));
    s->pos += static_cast<std::size_t>(len);
    return len;
}

// The first image of a GIF file, row by row with DGifGetLine, one byte
// per pixel in stored order; the pixels written, or -1.
long GiflibDecode(const Bytes &file, uint8_t *dst, std::size_t cap) {
    GifSource src{file.data(), file.size(), 0};
    int err = 0;
    GifFileType *g = DGifOpen(&src, GifReadMem, &err);
    if (g == nullptr) return -1;
    long got = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) break;
            bool ok = true;
            while (ok && ext != nullptr) ok = DGifGetExtensionNext(g, &ext) != GIF_ERROR;
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) == GIF_ERROR) break;
        const std::size_t w = static_cast<std::size_t>(g->Image.Width), h = static_cast<std::size_t>(g->Image.Height);
        if (w * h > cap) break;
        std::size_t y = 0;
        while (y < h && DGifGetLine(g, dst + y * w, static_cast<int>(w)) == GIF_OK) ++y;
        if (y == h) got = static_cast<long>(w * h);
        break;
    }
    DGifCloseFile(g, &err);
    return got;
}

// A GIF file of one image, pixels one byte each, row by row with
// EGifPutLine into dst; the file's size, or -1. giflib masks the pixels
// in place (they are below the palette size already, so they stay).
long GiflibEncode(const DataSet &d, GifPixelType *pixels, const ColorMapObject *map, uint8_t *dst, std::size_t cap) {
    GifSink sink{dst, cap, 0};
    int err = 0;
    GifFileType *g = EGifOpen(&sink, GifWriteMem, &err);
    if (g == nullptr) return -1;
    const int w = static_cast<int>(d.image.width), h = static_cast<int>(d.image.height);
    bool ok = EGifPutScreenDesc(g, w, h, d.image.bitsPerSample, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(g, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w) == GIF_OK;
    const bool closed = EGifCloseFile(g, &err) == GIF_OK;
    return ok && closed ? static_cast<long>(sink.pos) : -1;
}

ColorMapObject *GreyMap(uint32_t bits) {
    const int n = 1 << bits;
    std::vector<GifColorType> colours(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<GifByteType>(i * 255 / (n - 1));
        colours[static_cast<std::size_t>(i)] = GifColorType{v, v, v};
    }
    return GifMakeMapObject(n, colours.data());
}

// A giflib-decoded check: the stream, framed as a GIF, gives the pixels.
bool GiflibReadsBack(const DataSet &d, const Bytes &stream) {
    const Bytes file = rivurov_test::WrapGif(static_cast<int>(d.image.width), static_cast<int>(d.image.height),
                                             d.image.bitsPerSample, std::max<int>(2, d.image.bitsPerSample), stream);
    Bytes out(d.pixels.size() + 1);
    return GiflibDecode(file, out.data(), out.size()) == static_cast<long>(d.pixels.size()) &&
           std::equal(d.pixels.begin(), d.pixels.end(), out.begin());
}
#endif

// ---------------------------------------------------------------------------
// Benchmarks.

// A check failed: the benchmark is skipped and the run exits non-zero.
std::atomic<bool> gFailed{false};
void Fail(benchmark::State &state, const char *why) {
    gFailed = true;
    state.SkipWithError(why);
}

void Describe(benchmark::State &state, const DataSet &d, std::size_t streamBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.plain.size()));
    state.counters["plain_bytes"] = static_cast<double>(d.plain.size());
    state.counters["lzw_bytes"] = static_cast<double>(streamBytes);
    state.SetLabel("mode=" + std::to_string(d.mode) + " bits=" + std::to_string(d.Bits()) + " class=" + d.cls +
                   (d.synthetic ? " generated" : ""));
}

bool SameBytes(const Bytes &want, const Bytes &got, long n) {
    return n == static_cast<long>(want.size()) && std::equal(want.begin(), want.end(), got.begin());
}

void BenchRivDecode(benchmark::State &state, const DataSet *d) {
    RivDecoder dec(*d);
    if (!dec.ok()) {
        Fail(state, "KelLzwDecodeInit failed");
        return;
    }
    const std::size_t cap = d->plain.size() + kSlack;
    Bytes out(cap);
    if (!SameBytes(d->plain, out, dec.Decode(d->lzw.data(), d->lzw.size(), out.data(), cap))) {
        Fail(state, "rivurov decoded output differs from the expected bytes");
        return;
    }
    for (auto _ : state) {
        long n = dec.Decode(d->lzw.data(), d->lzw.size(), out.data(), cap);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Describe(state, *d, d->lzw.size());
}

void BenchLibtiffDecode(benchmark::State &state, const DataSet *d) {
    rivurov_test::MemTiff f(d->peerFile);
    TIFF *t = f.Open("r");
    if (t == nullptr) {
        Fail(state, "libtiff cannot open the file");
        return;
    }
    const tmsize_t size = TIFFStripSize(t);
    Bytes out(static_cast<std::size_t>(size > 0 ? size : 1));
    if (!SameBytes(d->plain, out, static_cast<long>(TIFFReadEncodedStrip(t, 0, out.data(), size)))) {
        TIFFClose(t);
        Fail(state, "libtiff decoded output differs from the expected bytes");
        return;
    }
    for (auto _ : state) {
        tmsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), size);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    TIFFClose(t);
    Describe(state, *d, d->lzw.size());
}

void BenchRivEncode(benchmark::State &state, const DataSet *d) {
    const std::size_t cap = d->raw.size() * 3 / 2 + kSlack;
    Bytes out(cap);
    const long n = RivEncode(*d, d->raw.data(), d->raw.size(), out.data(), cap);
    if (n < 0) {
        Fail(state, "rivurov encode failed");
        return;
    }
    const Bytes stream(out.begin(), out.begin() + n);
    bool ok;
    if (d->mode == LZW_MODE_GIF) {
#ifdef RIVUROV_BENCH_GIFLIB
        ok = GiflibReadsBack(*d, stream);
#else
        ok = false;
#endif
    } else {
        StripImage flat = d->image;
        flat.predictor = 1;
        ok = rivurov_test::ReadEncodedStrip(rivurov_test::TiffWithRawStrip(flat, stream)) == d->raw;
    }
    if (!ok) {
        Fail(state, "the peer does not read rivurov's stream back as the input");
        return;
    }
    for (auto _ : state) {
        long m = RivEncode(*d, d->raw.data(), d->raw.size(), out.data(), cap);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    Describe(state, *d, static_cast<std::size_t>(n));
}

void BenchLibtiffEncode(benchmark::State &state, const DataSet *d, uint16_t compression) {
    StripImage im = d->image;
    im.predictor = 1;  // without a predictor libtiff leaves the data as it is
    Bytes data = d->raw;
    {
        rivurov_test::MemTiff f;
        TIFF *t = f.Open("w");
        bool ok = t != nullptr;
        if (ok) {
            WriteStripTags(t, im, compression);
            ok = TIFFWriteEncodedStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
            TIFFClose(t);
        }
        // (An uncompressed file is read back in chopped strips: only its
        // writing is checked.)
        if (!ok || (compression == COMPRESSION_LZW && rivurov_test::ReadEncodedStrip(f.Data()) != d->raw)) {
            Fail(state, "libtiff's file does not read back as the input");
            return;
        }
    }
    std::size_t fileSize = 0;
    for (auto _ : state) {
        fileSize = LibtiffWriteFile(im, compression, data.data(), data.size());
        benchmark::DoNotOptimize(fileSize);
    }
    Describe(state, *d, fileSize);
}

#ifdef RIVUROV_BENCH_GIFLIB
void BenchGiflibDecode(benchmark::State &state, const DataSet *d) {
    Bytes out(d->pixels.size() + 1);
    if (!SameBytes(d->pixels, out, GiflibDecode(d->peerFile, out.data(), out.size()))) {
        Fail(state, "giflib decoded output differs from the expected pixels");
        return;
    }
    for (auto _ : state) {
        long n = GiflibDecode(d->peerFile, out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Describe(state, *d, d->lzw.size());
}

void BenchGiflibEncode(benchmark::State &state, const DataSet *d) {
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> map(GreyMap(d->Bits()), GifFreeMapObject);
    Bytes pixels = d->pixels;  // giflib's lines are not const
    Bytes out(d->pixels.size() * 2 + kSlack);
    const long n = GiflibEncode(*d, pixels.data(), map.get(), out.data(), out.size());
    rivurov_test::GifLzw lzw;
    bool ok = n > 0 && rivurov_test::ExtractLzw(Bytes(out.begin(), out.begin() + n), &lzw);
    if (ok) {
        RivDecoder dec(*d);
        Bytes back(d->plain.size() + kSlack);
        ok = dec.ok() && SameBytes(d->plain, back, dec.Decode(lzw.stream.data(), lzw.stream.size(), back.data(), back.size()));
    }
    if (!ok) {
        Fail(state, "giflib's file does not read back as the input");
        return;
    }
    for (auto _ : state) {
        long m = GiflibEncode(*d, pixels.data(), map.get(), out.data(), out.size());
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    Describe(state, *d, lzw.stream.size());
}
#endif

// Many strips on several threads at once, one context (decoding) or one
// context per stream (encoding) in each thread: every iteration codes all
// the mode-2 vectors.
void BenchThreadsDecode(benchmark::State &state, const std::vector<const DataSet *> *sets) {
    std::size_t cap = 0, total = 0;
    for (const DataSet *d : *sets) {
        cap = std::max(cap, d->plain.size() + kSlack);
        total += d->plain.size();
    }
    RivDecoder dec(*sets->front());
    Bytes out(cap);
    for (const DataSet *d : *sets) {
        if (!SameBytes(d->plain, out, dec.Decode(d->lzw.data(), d->lzw.size(), out.data(), cap))) {
            Fail(state, "rivurov decoded output differs from the expected bytes");
            return;
        }
    }
    for (auto _ : state) {
        for (const DataSet *d : *sets) {
            long n = dec.Decode(d->lzw.data(), d->lzw.size(), out.data(), cap);
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
    state.counters["vectors"] = benchmark::Counter(static_cast<double>(sets->size()), benchmark::Counter::kAvgThreads);
}

void BenchThreadsEncode(benchmark::State &state, const std::vector<const DataSet *> *sets) {
    std::size_t cap = 0, total = 0;
    for (const DataSet *d : *sets) {
        cap = std::max(cap, d->raw.size() * 3 / 2 + kSlack);
        total += d->raw.size();
    }
    Bytes out(cap);
    for (auto _ : state) {
        for (const DataSet *d : *sets) {
            long n = RivEncode(*d, d->raw.data(), d->raw.size(), out.data(), cap);
            if (n < 0) {
                Fail(state, "rivurov encode failed");
                return;
            }
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
    state.counters["vectors"] = benchmark::Counter(static_cast<double>(sets->size()), benchmark::Counter::kAvgThreads);
}

std::string CorpusDir() {
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    return env != nullptr && *env != '\0' ? env : RIVUROV_CORPUS_DIR;
}

}  // namespace
}  // namespace rivurov_bench

int main(int argc, char **argv) {
    using namespace rivurov_bench;
    bool smoke = false, noCorpus = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (i > 0 && std::strcmp(argv[i], "--no-corpus") == 0) {
            noCorpus = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    rivurov_test::QuietLibtiff();

#ifdef RIVUROV_BENCH_GIFLIB
    const bool withGif = true;
#else
    const bool withGif = false;
#endif
    std::string note;
    // Kept alive for the whole run: the benchmarks point at them.
    const std::vector<DataSet> sets = LoadDataSets(noCorpus ? std::string() : CorpusDir(), withGif, &note);
    benchmark::AddCustomContext("libtiff", TIFFGetVersion());
#ifdef RIVUROV_BENCH_GIFLIB
    benchmark::AddCustomContext("giflib", std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
                                              std::to_string(GIFLIB_RELEASE));
#endif
    benchmark::AddCustomContext("vectors", note);
    benchmark::AddCustomContext("mode", smoke ? "smoke" : "full");

    std::vector<benchmark::internal::Benchmark *> all;
    auto reg = [&](const std::string &name, auto fn) {
        auto *b = benchmark::RegisterBenchmark(name.c_str(), fn);
        b->Unit(benchmark::kMicrosecond);
        all.push_back(b);
        return b;
    };
    static const char *const kDecodeOp[4] = {"", "decode_gif", "decode", "decode_pred"};
    for (const DataSet &d : sets) {
        const DataSet *p = &d;
        const std::string op = kDecodeOp[d.mode];
        reg(op + "/rivurov/" + d.name, [p](benchmark::State &s) { BenchRivDecode(s, p); });
        if (d.mode == LZW_MODE_GIF) {
#ifdef RIVUROV_BENCH_GIFLIB
            reg(op + "/giflib/" + d.name, [p](benchmark::State &s) { BenchGiflibDecode(s, p); });
#endif
        } else {
            reg(op + "/libtiff/" + d.name, [p](benchmark::State &s) { BenchLibtiffDecode(s, p); });
        }
    }
    for (const DataSet &d : sets) {
        const DataSet *p = &d;
        if (d.mode == LZW_MODE_GIF) {
#ifdef RIVUROV_BENCH_GIFLIB
            reg("encode_gif/rivurov/" + d.name, [p](benchmark::State &s) { BenchRivEncode(s, p); });
            reg("encode_gif/giflib/" + d.name, [p](benchmark::State &s) { BenchGiflibEncode(s, p); });
#endif
        } else {
            reg("encode/rivurov/" + d.name, [p](benchmark::State &s) { BenchRivEncode(s, p); });
            reg("encode/libtiff/" + d.name, [p](benchmark::State &s) { BenchLibtiffEncode(s, p, COMPRESSION_LZW); });
            reg("encode/libtiff-none/" + d.name,
                [p](benchmark::State &s) { BenchLibtiffEncode(s, p, COMPRESSION_NONE); });
        }
    }

    static std::vector<const DataSet *> strips;
    for (const DataSet &d : sets)
        if (d.mode == LZW_MODE_TIFF) strips.push_back(&d);
    if (!strips.empty()) {
        const int maxThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        for (const char *op : {"mt_decode", "mt_encode"}) {
            auto *b = reg(std::string(op) + "/rivurov/mode2-vectors", [op](benchmark::State &s) {
                if (op[3] == 'd') {
                    BenchThreadsDecode(s, &strips);
                } else {
                    BenchThreadsEncode(s, &strips);
                }
            });
            b->UseRealTime()->Unit(benchmark::kMillisecond);
            if (smoke) {
                b->Threads(1)->Threads(2);
            } else {
                b->ThreadRange(1, maxThreads);
            }
        }
    }
    if (smoke)
        for (auto *b : all) b->Iterations(1)->Repetitions(1);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFailed) {
        std::fprintf(stderr, "rivurov_bench: some benchmarks failed their checks\n");
        return 1;
    }
    return 0;
}
