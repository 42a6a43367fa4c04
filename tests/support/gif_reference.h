// GIF-order LZW written plainly, for holding the library's mode-1 decoder
// to: a code writer (least significant bit first), the code widths a
// decoder reads, a small encoder with the options real GIF writers differ
// in, a reference decoder, and the packing of 1-, 2- and 4-bit pixels into
// bytes. Nothing here is fast; everything is written from the format's
// rules, independently of the library.
//
// Header only, so that the fuzz build can use it without the test library.
#ifndef RIVUROV_TEST_GIF_REFERENCE_H
#define RIVUROV_TEST_GIF_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rivurov_test {

using Bytes = std::vector<uint8_t>;

// The code space of a GIF-order stream for a depth of 1 to 8 bits per
// sample: a depth of 1 is coded with 2-bit symbols.
// Depths whose pixels mode 1 packs several to a byte.
inline bool GifPacked(uint32_t bitsPerSample) {
    return bitsPerSample == 1 || bitsPerSample == 2 || bitsPerSample == 4;
}

struct GifCodeSpace {
    int symbolBits, clear, eoi, firstEntry, initialWidth;
    explicit GifCodeSpace(uint32_t bitsPerSample)
        : symbolBits(bitsPerSample == 1 ? 2 : static_cast<int>(bitsPerSample)),
          clear(1 << symbolBits),
          eoi(clear + 1),
          firstEntry(clear + 2),
          initialWidth(symbolBits + 1) {}
};

// Codes packed least significant bit first; the last byte is filled with
// zero bits.
class LsbWriter {
public:
    void Put(int code, int width) {
        for (int b = 0; b < width; ++b) {
            acc_ = static_cast<uint8_t>(acc_ | (((code >> b) & 1) << used_));
            if (++used_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                used_ = 0;
            }
        }
        bits_ += static_cast<std::size_t>(width);
    }
    std::size_t Bits() const { return bits_; }
    Bytes Finish() {
        if (used_ != 0) bytes_.push_back(acc_);
        acc_ = 0;
        used_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint8_t acc_ = 0;
    int used_ = 0;
    std::size_t bits_ = 0;
};

// The code space as a GIF-order decoder sees it: an entry per code except
// the first after a clear code (or the stream's first code) and the end
// code, one code after the encoder; the width grows when entry 2^w - 1 is
// added, up to 12 bits; a full table (4,096 codes) adds nothing.
class GifDecoderView {
public:
    explicit GifDecoderView(uint32_t bitsPerSample) : cs_(bitsPerSample) { Reset(); }
    int Width() const { return width_; }
    int NextCode() const { return nextCode_; }
    bool AfterClear() const { return afterClear_; }
    const GifCodeSpace &Space() const { return cs_; }
    void Saw(int code) {
        if (code == cs_.clear) {
            Reset();
        } else if (afterClear_) {
            afterClear_ = false;
        } else if (code != cs_.eoi && nextCode_ < 4096) {
            const int e = nextCode_++;
            if (e + 1 == (1 << width_) && e + 1 < 4095) ++width_;
        }
    }

private:
    void Reset() {
        nextCode_ = cs_.firstEntry;
        width_ = cs_.initialWidth;
        afterClear_ = true;
    }
    GifCodeSpace cs_;
    int nextCode_ = 0;
    int width_ = 0;
    bool afterClear_ = true;
};

// Codes packed at the widths the decoder reads them.
inline Bytes PackGifCodes(uint32_t bitsPerSample, const std::vector<int> &codes) {
    LsbWriter w;
    GifDecoderView v(bitsPerSample);
    for (int c : codes) {
        w.Put(c, v.Width());
        v.Saw(c);
    }
    return w.Finish();
}

struct GifEncodeOptions {
    bool leadingClear = true;  // begin with the clear code
    // What happens at a full table: 0, the clear code right after the first
    // code whose entry would be number 4,096 (as the library's encoders do);
    // n > 0, n more such codes at 12 bits first, none adding anything; -1,
    // no clear code at all.
    int deferClear = 0;
    bool endCode = true;  // end with the end-of-information code
};

// A GIF-order encoder for pixels below 2^symbolBits (at a depth of 1 bit,
// 0 and 1). The encoder adds an entry after every code it writes but the
// last, and widens after adding entry 2^w.
inline Bytes GifEncodeReference(uint32_t bitsPerSample, const std::vector<uint8_t> &pixels,
                                const GifEncodeOptions &o = GifEncodeOptions{}) {
    const GifCodeSpace cs(bitsPerSample);
    LsbWriter out;
    std::unordered_map<uint32_t, int> dict;
    int width = cs.initialWidth;
    int next = cs.firstEntry;
    int fullCodes = 0;
    auto reset = [&]() {
        dict.clear();
        width = cs.initialWidth;
        next = cs.firstEntry;
        fullCodes = 0;
    };
    if (o.leadingClear) out.Put(cs.clear, width);
    int cur = -1;
    for (uint8_t p : pixels) {
        if (cur < 0) {
            cur = p;
            continue;
        }
        const uint32_t key = (static_cast<uint32_t>(cur) << 8) | p;
        const auto it = dict.find(key);
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        out.Put(cur, width);
        if (next < 4096) {
            dict[key] = next;
            if (next == (1 << width) && next < 4095) ++width;
            ++next;
        } else if (o.deferClear >= 0 && ++fullCodes > o.deferClear) {
            // This code's entry would be number 4096.
            out.Put(cs.clear, width);
            reset();
        }
        cur = p;
    }
    if (cur >= 0) out.Put(cur, width);
    if (o.endCode) out.Put(cs.eoi, width);
    return out.Finish();
}

// How a mode-1 stream ends.
enum class GifEnd {
    kEndCode,    // the end-of-information code
    kRanOut,     // the input ended first (the decoder asks for more, the flush delivers)
    kErrAtOnce,  // a first code that is neither a clear code nor a root: nothing delivered
    kErrWound,   // an invalid code later on: everything before it is delivered, then the error
    kStopped,    // the reference gave up at its pixel budget
};

inline const char *GifEndName(GifEnd e) {
    switch (e) {
    case GifEnd::kEndCode: return "end code";
    case GifEnd::kRanOut: return "ran out";
    case GifEnd::kErrAtOnce: return "error at once";
    case GifEnd::kErrWound: return "error after wind-down";
    case GifEnd::kStopped: return "stopped";
    }
    return "?";
}

struct GifDecoded {
    std::vector<uint8_t> pixels;  // one symbol value per pixel
    GifEnd end = GifEnd::kRanOut;
    int maxNextCode = 0;
    int clears = 0;  // clear codes read, a leading one included
};

// The reference reading of a mode-1 stream. Rules: the first code is a
// clear code, or a root (read as if a clear code came before it); any other
// first code is refused. After a clear code, any number of clear codes, then
// a root or the end code; a code above the end code there is invalid. Later
// codes: below nextCode, the entry's string; equal to nextCode, the
// previous string and its first symbol; above it, invalid. Each adds the
// entry (previous string, first symbol of this one) while the table has room;
// at a full table codes decode and add nothing, until a clear code. Bits
// left over at the end that do not make a whole code are not a code.
inline GifDecoded GifDecodeReference(uint32_t bitsPerSample, const Bytes &s,
                                     std::size_t maxPixels = static_cast<std::size_t>(-1)) {
    const GifCodeSpace cs(bitsPerSample);
    GifDecoded d;
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096, 0);
    for (int i = 0; i < cs.clear; ++i) suffix[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    const std::size_t nbits = s.size() * 8;
    std::size_t pos = 0;
    int width = cs.initialWidth, next = cs.firstEntry, prev = -1;
    bool first = true, afterClear = true;
    // Appends a code's string to the pixels; returns its first symbol.
    auto append = [&](int code) {
        const std::size_t start = d.pixels.size();
        for (int c = code; c >= 0; c = prefix[static_cast<std::size_t>(c)]) d.pixels.push_back(suffix[static_cast<std::size_t>(c)]);
        std::reverse(d.pixels.begin() + static_cast<std::ptrdiff_t>(start), d.pixels.end());
        return d.pixels[start];
    };
    auto reset = [&]() {
        width = cs.initialWidth;
        next = cs.firstEntry;
        afterClear = true;
    };
    d.maxNextCode = next;
    for (;;) {
        if (pos + static_cast<std::size_t>(width) > nbits) {
            d.end = GifEnd::kRanOut;
            break;
        }
        int code = 0;
        for (int b = 0; b < width; ++b, ++pos) code |= ((s[pos >> 3] >> (pos & 7)) & 1) << b;
        if (code == cs.clear) {
            first = false;
            ++d.clears;
            reset();
            continue;
        }
        if (first) {
            first = false;
            if (code > cs.clear) {
                d.end = GifEnd::kErrAtOnce;
                break;
            }
        }
        if (code == cs.eoi) {
            d.end = GifEnd::kEndCode;
            break;
        }
        if (afterClear) {
            if (code > cs.eoi) {
                d.end = GifEnd::kErrWound;
                break;
            }
            d.pixels.push_back(static_cast<uint8_t>(code));
            afterClear = false;
        } else {
            uint8_t firstSymbol;
            if (code < next) {
                firstSymbol = append(code);
            } else if (code == next) {
                firstSymbol = append(prev);
                d.pixels.push_back(firstSymbol);
            } else {
                d.end = GifEnd::kErrWound;
                break;
            }
            if (next < 4096) {
                const int e = next++;
                prefix[static_cast<std::size_t>(e)] = prev;
                suffix[static_cast<std::size_t>(e)] = firstSymbol;
                if (e + 1 == (1 << width) && e + 1 < 4095) ++width;
                if (next > d.maxNextCode) d.maxNextCode = next;
            }
        }
        prev = code;
        if (d.pixels.size() > maxPixels) {
            d.end = GifEnd::kStopped;
            break;
        }
    }
    return d;
}

struct Packed {
    Bytes bytes;
    uint16_t pixelCount = 0;  // the row count after the last byte was completed (padding counted)
};

// Pixels as mode 1 delivers them. At 8, 7, 6, 5 and 3 bits one byte per
// pixel. At 4, 2 and
// 1 bits several to a byte, the first in the most significant bits, each
// value shifted to its place and OR-ed in, cut to 8 bits (so that at 1 bit a
// value of 2 or 3 spills into the place before it); with rowPixels set a row
// ends after that many pixels and the next begins in a new byte. A last,
// partly filled byte is delivered with its free places 0, and those places
// count as pixels of the row.
//
// The packing may begin in a row already under way: `start` gives the
// pixels counted in that row and the byte left open, with the number of
// its places taken (whatever the row count says: after a restart at another
// depth the two need not agree, and the row then ends wherever its count
// says, in the middle of a byte or not).
struct PackStart {
    uint16_t count = 0;  // pixels of the current row so far
    int used = 0;        // places of the open byte taken (0: no byte open)
    uint8_t byte = 0;    // the open byte, its free places as they are
};

inline Packed PackPixelsReference(uint32_t bitsPerSample, const std::vector<uint8_t> &pixels, uint16_t rowPixels,
                                  const PackStart &start = PackStart{}) {
    Packed p;
    if (!GifPacked(bitsPerSample)) {
        p.bytes = pixels;
        p.pixelCount = static_cast<uint16_t>(pixels.size());
        return p;
    }
    const int d = static_cast<int>(bitsPerSample), m = 8 / d;
    int used = start.used;  // pixels in the open byte
    uint16_t count = start.count;
    p.bytes.reserve(pixels.size() / static_cast<std::size_t>(m) + 2);
    if (used != 0) p.bytes.push_back(start.byte);
    auto advance = [&]() {
        ++count;
        if (++used == m) used = 0;
        if (rowPixels != 0 && count == rowPixels) {
            count = 0;
            used = 0;
        }
    };
    for (uint8_t v : pixels) {
        if (used == 0) p.bytes.push_back(0);
        const int shift = 8 - d * (used + 1);
        p.bytes.back() = static_cast<uint8_t>(p.bytes.back() | ((v << shift) & 0xFF));
        advance();
    }
    while (used != 0) advance();
    p.pixelCount = count;
    return p;
}

// The bytes mode 1 delivers for a stream, by the reference.
inline Bytes GifReferenceOutput(uint32_t bitsPerSample, uint16_t rowPixels, const Bytes &stream, GifEnd *end = nullptr) {
    const GifDecoded d = GifDecodeReference(bitsPerSample, stream);
    if (end) *end = d.end;
    if (d.end == GifEnd::kErrAtOnce) return {};
    return PackPixelsReference(bitsPerSample, d.pixels, rowPixels).bytes;
}

}  // namespace rivurov_test

#endif
