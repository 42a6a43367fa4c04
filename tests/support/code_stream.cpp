/*
 * Turns lists of LZW codes into packed bytes and back. Writer and reader each step a fresh
 * TiffWidthModel through the codes in order, so both derive the same widths from the codes alone.
 * PackMsb takes its widths as given.
 */
#include "code_stream.h"

namespace rivurov_test {

std::vector<uint8_t> PackMsb(const std::vector<WidthCode> &codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const WidthCode &c : codes) {
        // The code is not masked, so one wider than its width would corrupt the waiting bits. At
        // most 7 bits wait here, so widths up to 25 fit.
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

namespace {

// The code width a TIFF-order decoder uses for the code after `code`.
class TiffWidthModel {
public:
    int width() const { return width_; }
    void After(int code) {
        if (code == 256) {
            width_ = 9;
            next_ = 258;
            afterClear_ = true;
            return;
        }
        if (code == 257) return;
        if (afterClear_) {
            afterClear_ = false;
            return;
        }
        if (next_ < 4096) {
            const int e = next_++;
            // At width 9, adding entry 510 gives 512, so the next code takes 10 bits.
            if (e + 2 == (1 << width_) && width_ < 12) ++width_;
        }
    }

private:
    int width_ = 9;
    int next_ = 258;
    bool afterClear_ = false;
};

}  // namespace

std::vector<uint8_t> TiffCodes(const std::vector<int> &codes) {
    std::vector<WidthCode> wc;
    TiffWidthModel model;
    for (int code : codes) {
        // Width is read before After, so a clear code still goes out at the old width.
        wc.push_back({code, model.width()});
        model.After(code);
    }
    return PackMsb(wc);
}

std::vector<WidthCode> ReadTiffCodes(const std::vector<uint8_t> &stream) {
    std::vector<WidthCode> codes;
    std::size_t bitPos = 0;
    TiffWidthModel model;
    for (;;) {
        const int width = model.width();
        // Padding is at most 7 bits, shorter than any code, so it is never read as one.
        if (bitPos + static_cast<std::size_t>(width) > stream.size() * 8) break;
        int code = 0;
        for (int i = 0; i < width; ++i, ++bitPos)
            code = (code << 1) | ((stream[bitPos / 8] >> (7 - bitPos % 8)) & 1);
        codes.push_back({code, width});
        if (code == 257) break;
        model.After(code);
    }
    return codes;
}

}  // namespace rivurov_test
