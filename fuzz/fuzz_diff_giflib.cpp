// Differential fuzz target: the same GIF-order stream decoded by rivurov
// (mode 1 at 1, 2, 4 or 8 bits per sample) and by giflib, which reads it as
// the LZW data of the one image of an in-memory GIF file.
//
// The first five bytes choose the run, the rest is the stream:
//   byte 0  bits 0-1: depth 8, 4, 2 or 1, or with bit 4 set 3, 5, 6 or 7;
//           bits 2-3: which of the image heights below comes first
//   byte 1-2  image width, little-endian, 1 .. 4,096
//   byte 3  a small number for the height
//   byte 4  rivurov's output buffer sizes (Sizer::ForOutput)
// rivurov decodes the stream in one input piece (at most 65,535 bytes),
// twice at the packed depths: with rowPixels 1 (one pixel a byte, so that
// the pixel count is known) and with rowPixels = the width (rows packed as
// a GIF reader would store them). giflib reads a GIF file of width x H
// pixels around the stream, with a palette of 2^depth entries and the
// minimum code size of the depth (2 at 1 bit), for each H of this list:
//   0  what rivurov delivers, in whole rows;
//   1  a little more than rivurov delivers;
//   2  a small number of rows (giflib stops there);
//   3  what rivurov delivers, rounded up to whole rows.
// The pixels both deliver must agree: giflib's palette indices are packed
// by the rules of mode 1 (each value shifted to its place and OR-ed in) and
// compared byte for byte. Where only one side delivers, the difference
// must be one of those listed in Known below (and in docs/bad-input.md, under bad
// input).
#include <algorithm>

#include "diff_support.h"
#include "gif_reference.h"
#include "lzw_model.h"
#include "memgif.h"

using namespace rivurov_diff;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxPixels = std::size_t{1} << 22;

// The differences that are ours by design, each listed in docs/bad-input.md
// (behaviour at bad input) as well. Only the side that stops earlier is
// excused: the pixels both deliver are still compared.
enum class Known {
    kNone,
    // A code beyond the next free table entry (or, right after a clear
    // code, above the end code): rivurov delivers everything before it and
    // ends in LZW_ERR_CODE; giflib makes up pixels for it and reads on.
    // (A first code that is neither a clear code nor a root is refused by
    // both, and is not excused.)
    kBeyondTable,
};

const char *KnownName(Known k) {
    switch (k) {
    case Known::kNone: return "none";
    case Known::kBeyondTable: return "code beyond the table";
    }
    return "?";
}

// Why rivurov stopped before giflib, checked against the stream itself
// (lzw_model.h reads it by the documented rules): rivurov ended in
// LZW_ERR_CODE at a code above the next free entry, or above the end code
// right after a clear code, and delivered every pixel before it. Nothing
// wider is excused: a code equal to the next free entry, or a first code
// that is neither a clear code nor a root, is not.
Known WhyWeStopEarlier(const Bytes &stream, uint32_t depth, const Ours &ours) {
    if (ours.end != Ending::kErrCode) return Known::kNone;
    rivurov_model::Run one;  // rivurov read the stream in one piece
    one.gif = true;
    one.symbolBits = depth == 1 ? 2 : static_cast<int>(depth);
    const rivurov_model::Result m = rivurov_model::Decode(stream, one);
    if (ours.out.size() != m.symbols.size()) return Known::kNone;
    const int eoi = (1 << one.symbolBits) + 1;
    if (m.stop == rivurov_model::Stop::kErrBeyond && m.code > m.nextCode) return Known::kBeyondTable;
    if (m.stop == rivurov_model::Stop::kErrAfterClear && m.code > eoi) return Known::kBeyondTable;
    return Known::kNone;
}

// giflib reads the stream as an image of width x rows pixels, held to
// rivurov's decode (`ours`, one pixel a byte). The packed rows are decoded
// once, when first needed, into *rowsOut.
void CompareAt(const Bytes &stream, uint32_t depth, std::size_t width, std::size_t rows, unsigned policy,
               const Ours &ours, const OurRun &packedRun, Sizer outSizes, Ours *rowsOut, bool *haveRows) {
    const std::size_t pixels = ours.out.size();
    const std::size_t want = rows * width;
    const int minCodeSize = depth == 1 ? 2 : static_cast<int>(depth);
    const Bytes file = rivurov_test::WrapGif(static_cast<int>(width), static_cast<int>(rows), static_cast<int>(depth),
                                             minCodeSize, stream);
    rivurov_test::GifImage image;
    const bool peerOk = rivurov_test::GiflibReadGif(file, &image);
    if (peerOk) {
        DIFF_CHECK(image.indices.size() == want, "giflib image size");
        for (uint8_t v : image.indices) DIFF_CHECK(v < (1u << minCodeSize), "giflib pixel outside the code space");
    }

    if (Verbose())
        std::fprintf(stderr, "diff: depth %u policy %u %zu x %zu: rivurov %zu pixels, %s; giflib %s\n", depth, policy,
                     width, rows, pixels, EndingName(ours.end), peerOk ? "accepted" : "refused");

    Known known = Known::kNone;
    if (peerOk) {
        // Pixel for pixel, each as rivurov places a pixel alone in its byte.
        const std::size_t n = std::min(pixels, want);
        std::size_t at = 0;
        const unsigned shift = rivurov_fuzz::PackedDepth(depth) ? 8 - depth : 0;
        while (at < n && ours.out[at] == static_cast<uint8_t>((image.indices[at] << shift) & 0xFF)) ++at;
        if (at != n) Disagree("pixels differ", ours, want, true, at);
        if (pixels < want) {
            known = WhyWeStopEarlier(stream, depth, ours);
            if (known == Known::kNone) Disagree("giflib decodes more of the image", ours, want, true, n);
        }
        // The packed rows, byte for byte, as far as rivurov delivers them.
        if (rivurov_fuzz::PackedDepth(depth)) {
            if (!*haveRows) {
                *rowsOut = DecodeOurs(stream, packedRun, Sizer(), outSizes, kMaxPixels);
                *haveRows = true;
            }
            DIFF_CHECK(rowsOut->end == ours.end, "packed rows end unlike single pixels");
            const Bytes expect = rivurov_test::PackPixelsReference(depth, image.indices, static_cast<uint16_t>(width)).bytes;
            const std::size_t rowBytes = (width * depth + 7) / 8;
            const std::size_t m = std::min(expect.size(), pixels / width * rowBytes);
            DIFF_CHECK(rowsOut->out.size() >= m, "packed rows shorter than the pixels");
            const std::size_t bat = FirstDifference(rowsOut->out.data(), expect.data(), m);
            if (bat != m) Disagree("packed rows differ", *rowsOut, expect.size(), true, bat);
        }
    } else if (pixels >= want) {
        Disagree("giflib refuses an image that rivurov decodes", ours, 0, false, 0);
    }
    if (Verbose() && known != Known::kNone) std::fprintf(stderr, "diff: known difference: %s\n", KnownName(known));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kHeader || size - kHeader > 65535) return 0;
    const Bytes stream(data + kHeader, data + size);
    static const uint32_t kDepths[8] = {8, 4, 2, 1, 3, 5, 6, 7};
    const uint32_t depth = kDepths[(data[0] & 3) | ((data[0] >> 2) & 4)];
    const unsigned first = (data[0] >> 2) & 3;
    const std::size_t width = 1 + ((data[1] | (std::size_t{data[2]} << 8)) % 4096);

    // One byte per pixel: at 8 bits the pixels themselves, at the packed
    // depths each pixel alone in a row of one.
    OurRun single;
    single.mode = LZW_MODE_GIF;
    single.bitsPerSample = depth;
    single.rowPixels = rivurov_fuzz::PackedDepth(depth) ? 1 : 0;
    const Ours ours = DecodeOurs(stream, single, Sizer(), Sizer::ForOutput(data[4]), kMaxPixels);
    const std::size_t pixels = ours.out.size();
    OurRun packed = single;
    packed.rowPixels = static_cast<uint16_t>(width);
    Ours rowsOut;
    bool haveRows = false;

    // Every height of the list, the one byte 0 names first.
    std::size_t tried[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned policy = (first + k) & 3;
        std::size_t rows = 0;
        switch (policy) {
        case 0: rows = pixels / width; break;
        case 1: rows = pixels / width + 1 + data[3] % 4; break;
        case 2: rows = 1 + data[3] % 64; break;
        default: rows = (pixels + width - 1) / width; break;
        }
        if (rows == 0) rows = 1;
        if (rows * width > kMaxPixels || rows > 65535) continue;  // a GIF's height has 16 bits
        if (std::find(tried, tried + k, rows) != tried + k) continue;
        tried[k] = rows;
        CompareAt(stream, depth, width, rows, policy, ours, packed, Sizer::ForOutput(data[4]), &rowsOut, &haveRows);
    }
    return 0;
}
