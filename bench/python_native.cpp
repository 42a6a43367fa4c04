// The C++ side of bench/python_bench.py: the same strip decoded by the
// library from C++, to measure what the Python binding adds. Built by the
// script with the flags the Python package is built with.
//
//   python_native STREAM_FILE SIZE CALLS REPEATS
//
// prints, in nanoseconds per strip (the fastest of REPEATS runs of CALLS
// decodes): "oneshot N" (rivurov::Decoder made per strip, into a vector
// made per strip, as rivurov::decode() does) and "reused N" (one Decoder,
// reset per strip, decode_into one buffer).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "rivurov.hpp"

namespace {

template <class F>
double fastest(int calls, int repeats, F &&f) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        const auto t1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s STREAM_FILE SIZE CALLS REPEATS\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const int calls = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    volatile std::size_t sink = 0;
    const double oneshot = fastest(calls, repeats, [&] {
        sink = sink + rivurov::decode(stream, rivurov::Format::tiff(), size).size();
    });
    rivurov::Decoder d;
    std::vector<uint8_t> out(size);
    const double reused = fastest(calls, repeats, [&] {
        d.reset();
        sink = sink + d.decode_into(stream, out);
    });
    std::printf("oneshot %.1f\nreused %.1f\n", oneshot, reused);
    return 0;
}
