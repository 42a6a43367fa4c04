// A fixed amount of work for profilers: one vector (of the corpus, or a
// generated one of the benchmark's) decoded or
// encoded a number of times by one peer, through its public calls, after a
// first run whose result is checked. Instruction counts under callgrind
// are repeatable on a busy machine where times are not:
//
//   valgrind --tool=callgrind --toggle-collect='*ProfiledRuns*'
//       build-bench/bench/rivurov_profile decode rivurov m2-photo-gray-dune 5
//   (one command line; a last argument WINDOW lends the output in windows
//   of that many bytes instead of 65,535)
//   perf record -g build-bench/bench/rivurov_profile decode libtiff m2-photo-gray-dune 200
//
// Prints the bytes per run and, for callgrind's totals, nothing else.
//
//   rivurov_profile race decode|encode [MODE] [ROUNDS] [NAME]
// races rivurov against its peer on every vector of the benchmark (of one
// mode, 1 to 3, when given, 0 for all; whose name holds NAME): batches of each peer alternate, and the
// fastest batch of each counts, which on a busy machine is steadier than
// a mean. Prints the ratio rivurov / peer per vector and their median.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Set up a job for one peer; false when it cannot run.
bool SetUp(Job &j, const DataSet &d, bool decode, const std::string &peer, rivurov_test::MemTiff &file) {
    j.d = &d;
    j.decode = decode;
    j.peer = peer;
    j.out.resize(std::max(d.plain.size(), d.pixels.size()) * 2 + kSlack);
    j.pixels = d.mode == 1 ? d.pixels : d.raw;
    if (peer == "rivurov" && decode) j.dec = std::make_unique<RivDecoder>(d);
    if (peer == "libtiff" && decode) {
        j.tiff = file.Open("r");
        if (j.tiff == nullptr) return false;
    }
#ifdef RIVUROV_BENCH_GIFLIB
    if (peer == "giflib") j.map = GiflibGreyMap(d.Bits());
#endif
    return RunOnce(j) > 0;
}

void TearDown(Job &j) {
    if (j.tiff != nullptr) TIFFClose(j.tiff);
    j.tiff = nullptr;
#ifdef RIVUROV_BENCH_GIFLIB
    if (j.map != nullptr) GiflibFreeMap(j.map);
    j.map = nullptr;
#endif
}

double BatchSeconds(Job &j, int times) {
    const auto t0 = std::chrono::steady_clock::now();
    ProfiledRuns(j, times);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Race(bool decode, int mode, int rounds, const char *only) {
    std::string note;
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    const std::vector<DataSet> sets =
        LoadDataSets(env != nullptr && *env != '\0' ? env : RIVUROV_CORPUS_DIR, true, &note);
    std::vector<double> ratios;
    for (const DataSet &d : sets) {
        if (mode != 0 && d.mode != mode) continue;
        if (only != nullptr && d.name.find(only) == std::string::npos) continue;
        const std::string peer = d.mode == 1 ? "giflib" : "libtiff";
        rivurov_test::MemTiff file(d.peerFile);
        Job a, b;
        if (!SetUp(a, d, decode, "rivurov", file) || !SetUp(b, d, decode, peer, file)) {
            std::printf("%-46s cannot run\n", d.name.c_str());
            TearDown(a);
            TearDown(b);
            continue;
        }
        // Batches of about a millisecond.
        const double once = std::max(BatchSeconds(a, 1), 1e-7);
        const int times = std::max(1, static_cast<int>(1e-3 / once));
        double ta = 1e30, tb = 1e30;
        for (int r = 0; r < rounds; ++r) {
            ta = std::min(ta, BatchSeconds(a, times));
            tb = std::min(tb, BatchSeconds(b, times));
        }
        TearDown(a);
        TearDown(b);
        const double mbA = static_cast<double>(d.plain.size()) * times / ta / 1e6;
        const double mbB = static_cast<double>(d.plain.size()) * times / tb / 1e6;
        ratios.push_back(mbA / mbB);
        std::printf("%-46s m%d %d bits %-10s c-ratio %7.2f  rivurov %7.0f  %s %7.0f  ratio %.2f\n", d.name.c_str(),
                    d.mode, d.Bits(), d.cls.c_str(), d.Ratio(), mbA, peer.c_str(), mbB, mbA / mbB);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("median ratio %.2f over %zu vectors\n", ratios[ratios.size() / 2], ratios.size());
    }
    return 0;
}

}  // namespace
}  // namespace rivurov_bench

int main(int argc, char **argv) {
    using namespace rivurov_bench;
    if (argc >= 3 && std::strcmp(argv[1], "race") == 0) {
        rivurov_test::QuietLibtiff();
        return Race(std::strcmp(argv[2], "decode") == 0, argc > 3 ? std::atoi(argv[3]) : 0,
                    argc > 4 ? std::atoi(argv[4]) : 15, argc > 5 ? argv[5] : nullptr);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s decode|encode rivurov|libtiff|giflib VECTOR [TIMES [WINDOW]]\n", argv[0]);
        return 2;
    }
    rivurov_test::QuietLibtiff();
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : RIVUROV_CORPUS_DIR;
    DataSet d;
    if (!LoadCorpusVectorByName(dir, argv[3], &d)) {
        // A generated vector of the benchmark's, by its name.
        std::string note;
        bool found = false;
        for (DataSet &g : LoadDataSets(dir, true, &note)) {
            if (g.name == argv[3]) {
                d = std::move(g);
                found = true;
                break;
            }
        }
        if (!found) {
            std::fprintf(stderr, "no vector %s in %s or among the generated ones\n", argv[3], dir.c_str());
            return 2;
        }
    }
    Job j;
    j.d = &d;
    j.decode = std::strcmp(argv[1], "decode") == 0;
    j.peer = argv[2];
    const int times = argc > 4 ? std::atoi(argv[4]) : 5;
    j.out.resize(std::max(d.plain.size(), d.pixels.size()) * 2 + kSlack);
    j.pixels = d.mode == 1 ? d.pixels : d.raw;
    rivurov_test::MemTiff file(d.peerFile);
    const std::size_t window = argc > 5 ? static_cast<std::size_t>(std::atol(argv[5])) : kPiece;
    if (j.peer == "rivurov" && j.decode) j.dec = std::make_unique<RivDecoder>(d, window > 0 ? window : kPiece);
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
