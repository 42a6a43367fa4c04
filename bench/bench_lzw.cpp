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
namespace {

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
    std::unique_ptr<void, void (*)(void *)> map(GiflibGreyMap(d->Bits()), GiflibFreeMap);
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
