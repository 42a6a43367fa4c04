// A fixed amount of work for profilers: one corpus vector decoded or
// encoded a number of times by one peer, through its public calls, after a
// first run whose result is checked. Instruction counts under callgrind
// are repeatable on a busy machine where times are not:
//
//   valgrind --tool=callgrind --toggle-collect='*ProfiledRuns*'
//       build-bench/bench/rivurov_profile decode rivurov m2-photo-gray-dune 5
//   (one command line)
//   perf record -g build-bench/bench/rivurov_profile decode libtiff m2-photo-gray-dune 200
//
// Prints the bytes per run and, for callgrind's totals, nothing else.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_common.h"

namespace rivurov_bench {
namespace {

struct Job {
    const DataSet *d;
    bool decode;
    std::string peer;
    Bytes out;
    Bytes pixels;
    TIFF *tiff = nullptr;
    rivurov_test::MemTiff *file = nullptr;
    std::unique_ptr<RivDecoder> dec;
    void *map = nullptr;
};

long RunOnce(Job &j) {
    const DataSet &d = *j.d;
    if (j.peer == "rivurov") {
        if (j.decode) return j.dec->Decode(d.lzw.data(), d.lzw.size(), j.out.data(), j.out.size());
        return RivEncode(d, d.raw.data(), d.raw.size(), j.out.data(), j.out.size());
    }
    if (j.peer == "libtiff") {
        if (j.decode) return static_cast<long>(TIFFReadEncodedStrip(j.tiff, 0, j.out.data(), static_cast<tmsize_t>(j.out.size())));
        StripImage im = d.image;
        im.predictor = 1;
        Bytes &data = j.pixels;
        return static_cast<long>(LibtiffWriteFile(im, COMPRESSION_LZW, data.data(), data.size()));
    }
#ifdef RIVUROV_BENCH_GIFLIB
    if (j.peer == "giflib") {
        if (j.decode) return GiflibDecode(d.peerFile, j.out.data(), j.out.size());
        return GiflibEncode(d, j.pixels.data(), j.map, j.out.data(), j.out.size());
    }
#endif
    return -1;
}

// The runs a profiler counts.
__attribute__((noinline)) long ProfiledRuns(Job &j, int times) {
    long n = 0;
    for (int i = 0; i < times; ++i) n += RunOnce(j);
    return n;
}

}  // namespace
}  // namespace rivurov_bench

int main(int argc, char **argv) {
    using namespace rivurov_bench;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s decode|encode rivurov|libtiff|giflib VECTOR [TIMES]\n", argv[0]);
        return 2;
    }
    rivurov_test::QuietLibtiff();
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : RIVUROV_CORPUS_DIR;
    DataSet d;
    if (!LoadCorpusVectorByName(dir, argv[3], &d)) {
        std::fprintf(stderr, "no corpus vector %s in %s\n", argv[3], dir.c_str());
        return 2;
    }
    Job j;
    j.d = &d;
    j.decode = std::strcmp(argv[1], "decode") == 0;
    j.peer = argv[2];
    const int times = argc > 4 ? std::atoi(argv[4]) : 5;
    j.out.resize(d.plain.size() * 2 + kSlack);
    j.pixels = d.mode == 1 ? d.pixels : d.raw;
    rivurov_test::MemTiff file(d.peerFile);
    if (j.peer == "rivurov" && j.decode) j.dec = std::make_unique<RivDecoder>(d);
    if (j.peer == "libtiff" && j.decode) {
        j.tiff = file.Open("r");
        if (j.tiff == nullptr) return 1;
    }
#ifdef RIVUROV_BENCH_GIFLIB
    if (j.peer == "giflib") j.map = GiflibGreyMap(d.Bits());
#endif
    const long first = RunOnce(j);
    if (j.decode) {
        const Bytes &want = j.peer == "giflib" ? d.pixels : d.plain;
        if (first != static_cast<long>(want.size()) || std::memcmp(want.data(), j.out.data(), want.size()) != 0) {
            std::fprintf(stderr, "decoded output differs from the expected bytes\n");
            return 1;
        }
    } else if (first <= 0) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const long total = ProfiledRuns(j, times);
    std::printf("%s %s %s: %zu decoded bytes, %ld bytes out per run\n", argv[1], argv[2], argv[3], d.plain.size(),
                times > 0 ? total / times : 0);
    if (j.tiff != nullptr) TIFFClose(j.tiff);
#ifdef RIVUROV_BENCH_GIFLIB
    if (j.map != nullptr) GiflibFreeMap(j.map);
#endif
    return 0;
}
