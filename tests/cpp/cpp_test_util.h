// Helpers of the C++ interface and tool tests: the corpus, reference loops,
// generated packed images, temporary files.
#ifndef RIVUROV_CPP_TEST_UTIL_H
#define RIVUROV_CPP_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rivurov.hpp"

namespace rivurov_test_cpp {

using Bytes = std::vector<uint8_t>;

inline std::string CorpusDir() {
    const char *env = std::getenv("RIVUROV_CORPUS_DIR");
    if (env != nullptr && *env != '\0') return env;
    return RIVUROV_CORPUS_DIR;
}

inline bool ReadBytes(const std::string &path, Bytes *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

inline void WriteBytes(const std::string &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Vector {
    std::string name;
    int mode = 2;
    unsigned bits = 8, samples = 1;
    std::size_t row = 0;
    Bytes lzw, out;
    rivurov::Format format() const {
        if (mode == 1) return rivurov::Format::gif(bits, row);
        if (mode == 3) return rivurov::Format::tiff_predictor(bits, samples, row);
        return rivurov::Format::tiff();
    }
};

// The vectors of the corpus; empty when it is absent.
inline std::vector<Vector> CorpusVectors() {
    std::vector<Vector> v;
    std::ifstream m(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(m, line)) return v;
    while (std::getline(m, line)) {
        std::istringstream f(line);
        Vector x;
        std::string mode, bits, samples, row;
        if (!std::getline(f, x.name, '\t') || !std::getline(f, mode, '\t') || !std::getline(f, bits, '\t') ||
            !std::getline(f, samples, '\t') || !std::getline(f, row, '\t'))
            continue;
        x.mode = std::stoi(mode);
        x.bits = static_cast<unsigned>(std::stoul(bits));
        x.samples = static_cast<unsigned>(std::stoul(samples));
        x.row = std::stoul(row);
        if (!ReadBytes(CorpusDir() + "/" + x.name + ".lzw", &x.lzw) ||
            !ReadBytes(CorpusDir() + "/" + x.name + ".out", &x.out))
            continue;
        v.push_back(std::move(x));
    }
    return v;
}

// Whether this library build decodes GIF order: the empty stream at 8 bits.
inline bool GifOrderAvailable() {
    try {
        const Bytes empty = {0x00, 0x03, 0x02};
        return rivurov::decode(empty, rivurov::Format::gif(8)).empty();
    } catch (const rivurov::Error &) {
        return false;
    }
}

// Plain undo of horizontal differencing of 8-bit samples, row by row.
inline void ReferenceUndo8(Bytes &b, std::size_t samples, std::size_t row) {
    const std::size_t stride = samples * row;
    for (std::size_t start = 0; start < b.size(); start += stride)
        for (std::size_t i = start + samples; i < start + stride && i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(b[i] + b[i - samples]);
}

// Packed pixels of `bits` bits, rows on byte boundaries, unused low bits 0:
// runs and a little noise.
inline Bytes PackedImage(std::size_t width, std::size_t height, unsigned bits, uint32_t seed) {
    const std::size_t stride = rivurov::row_bytes(width, bits);
    Bytes b(stride * height, 0);
    std::mt19937 rng(seed);
    unsigned v = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            if (rng() % 7 == 0) v = static_cast<unsigned>(rng()) & ((1u << bits) - 1);
            const std::size_t bit = x * bits;
            b[y * stride + bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
    return b;
}

// A fresh directory for the files of one test.
inline std::string TempDir(const std::string &name) {
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rivurov-cpp-" + name + "-" +
                      std::to_string(std::random_device{}());
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return "/tmp";
    return dir;
}

}  // namespace rivurov_test_cpp

#endif
