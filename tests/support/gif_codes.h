// GIF-order helpers for tests, written from the format alone: a reader of
// the codes in a stream and a packer of samples into bytes.
#ifndef RIVUROV_TEST_GIF_CODES_H
#define RIVUROV_TEST_GIF_CODES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "code_stream.h"

namespace rivurov_test {

// Reads a GIF-order stream back into codes and widths: codes least
// significant bit first; after a clear code the width is the symbol size
// plus one (symbol size 2 for 1-bit samples); as the encoder sees it, every
// string code adds the next entry (none once entry 4,095 exists) and the
// width grows when the entry added equals 2 to the power of the width, up
// to 12. Stops after the end code or when the bits run out (bits past the
// last byte read as 0).
inline std::vector<WidthCode> ScanGifCodes(const std::vector<uint8_t> &s, uint32_t bitsPerSample) {
    const int symbolBits = bitsPerSample == 1 ? 2 : static_cast<int>(bitsPerSample);
    const int clear = 1 << symbolBits;
    const int eoi = clear + 1;
    std::vector<WidthCode> codes;
    int width = symbolBits + 1;
    int next = clear + 2;
    const std::size_t total = s.size() * 8;
    std::size_t pos = 0;
    while (pos < total) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++pos) {
            const int bit = pos < total ? (s[pos / 8] >> (pos % 8)) & 1 : 0;
            code |= bit << i;
        }
        codes.push_back({code, width});
        if (code == eoi) break;
        if (code == clear) {
            width = symbolBits + 1;
            next = clear + 2;
            continue;
        }
        if (next < 4096) {
            if (next == (1 << width) && width < 12) ++width;
            ++next;
        }
    }
    return codes;
}

// Packs sample values (below 2^bits) most significant first; with
// rowPixels, every row starts a new byte and the rest of its last byte is 0.
// Depths that do not divide 8 (3, 5, 6, 7) keep one sample per byte.
inline std::vector<uint8_t> PackSamples(const std::vector<uint8_t> &samples, uint32_t bits, std::size_t rowPixels) {
    if (8 % bits != 0) return samples;
    std::vector<uint8_t> out;
    std::size_t pos = 8;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (pos == 8 || (rowPixels != 0 && i % rowPixels == 0)) {
            out.push_back(0);
            pos = 0;
        }
        out.back() = static_cast<uint8_t>(out.back() | samples[i] << (8 - pos - bits));
        pos += bits;
    }
    return out;
}

}  // namespace rivurov_test

#endif
