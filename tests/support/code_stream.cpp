#include "code_stream.h"

namespace rivurov_test {

std::vector<uint8_t> PackMsb(const std::vector<WidthCode> &codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const WidthCode &c : codes) {
        acc = (acc << c.width) | static_cast<uint32_t>(c.code);
        bits += c.width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

std::vector<uint8_t> TiffCodes(const std::vector<int> &codes) {
    std::vector<WidthCode> wc;
    int width = 9;
    int next = 258;
    bool afterClear = false;
    for (int code : codes) {
        wc.push_back({code, width});
        if (code == 256) {
            width = 9;
            next = 258;
            afterClear = true;
            continue;
        }
        if (code == 257) continue;
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (next < 4096) {
            const int e = next++;
            if (e + 2 == (1 << width) && width < 12) ++width;
        }
    }
    return PackMsb(wc);
}

}  // namespace rivurov_test

namespace rivurov_test {

std::vector<WidthCode> ReadTiffCodes(const std::vector<uint8_t> &stream) {
    std::vector<WidthCode> codes;
    std::size_t bitPos = 0;
    int width = 9;
    int next = 258;
    bool afterClear = false;
    while (bitPos + static_cast<std::size_t>(width) <= stream.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bitPos)
            code = (code << 1) | ((stream[bitPos / 8] >> (7 - bitPos % 8)) & 1);
        codes.push_back({code, width});
        if (code == 257) break;
        if (code == 256) {
            width = 9;
            next = 258;
            afterClear = true;
            continue;
        }
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (next < 4096) {
            const int e = next++;
            if (e + 2 == (1 << width) && width < 12) ++width;
        }
    }
    return codes;
}

}  // namespace rivurov_test
