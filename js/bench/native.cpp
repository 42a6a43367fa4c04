// The native library on the same strips, for the benchmark's "native"
// column: rivurov::Decoder::decode_into with the strip's size, as the
// JavaScript call does. Reads lines "file size" on stdin; prints
// "file median-ms" per line.
//   native ROUNDS BUDGET_MS < list
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "rivurov.hpp"

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const double budget = argc > 2 ? std::atof(argv[2]) : 25;
    std::string file;
    std::size_t size;
    rivurov::Decoder d;
    while (std::cin >> file >> size) {
        std::ifstream f(file, std::ios::binary);
        const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out(size);
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            long calls = 0;
            double ms = 0;
            do {
                d.decode_into(in, out);
                ++calls;
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            } while (ms < budget);
            times.push_back(ms / static_cast<double>(calls));
        }
        std::sort(times.begin(), times.end());
        std::printf("%s %.6f\n", file.c_str(), times[times.size() / 2]);
        std::fflush(stdout);
    }
}
