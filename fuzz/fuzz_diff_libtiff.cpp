// Differential fuzz target: the same TIFF-order stream decoded by rivurov
// (modes 2 and 3) and by libtiff, which reads it as the one LZW strip of an
// in-memory TIFF file.
//
// The first five bytes choose the run, the rest is the strip:
//   byte 0  bit 0: mode 2 or 3 (Predictor = 2);
//           bits 1-2: mode 3 pixels of 8-bit samples, 1, 3 or 4 per pixel;
//           bits 3-4: which of the strip sizes below comes first
//   byte 1-2  width (mode 3), little-endian, 1 .. 4,096
//   byte 3  a small number for the strip size
//   byte 4  rivurov's output buffer sizes (Sizer::ForOutput)
// rivurov decodes the stream in one input piece (at most 65,535 bytes);
// libtiff is asked for a strip of S bytes, for each S of this list:
//   0  S = what rivurov delivers (mode 3: in whole rows);
//   1  S = a little more than rivurov delivers;
//   2  S = a small number of bytes (libtiff stops there);
//   3  S = what rivurov delivers, rounded up to whole rows.
// The bytes both deliver must agree. Where one accepts the strip and the
// other does not, the difference must be one of those listed in
// Known below (and in docs/bad-input.md, under bad input).
#include <tiffio.h>

#include <algorithm>

#include "diff_support.h"
#include "lzw_model.h"
#include "memtiff.h"

using namespace rivurov_diff;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxStrip = std::size_t{1} << 22;

struct Peer {
    bool ok = false;
    Bytes out;
};

// libtiff decodes strip 0 of the file into a buffer of the strip size.
Peer LibtiffDecode(const rivurov_test::StripImage &im, const Bytes &stream) {
    Peer p;
    std::vector<uint8_t> file;
    try {
        file = rivurov_test::TiffWithRawStrip(im, stream);
    } catch (...) {
        Die("libtiff could not write the test file", "TiffWithRawStrip");
    }
    rivurov_test::MemTiff f(std::move(file));
    TIFF *t = f.Open("r");
    if (!t) Die("libtiff could not read the test file back", "Open");
    const tmsize_t size = TIFFStripSize(t);
    if (size != static_cast<tmsize_t>(im.StripBytes())) Die("libtiff strip size", "TIFFStripSize");
    p.out.assign(static_cast<std::size_t>(size), 0);
    const tmsize_t n = TIFFReadEncodedStrip(t, 0, p.out.data(), size);
    TIFFClose(t);
    p.ok = n == size;
    if (n >= 0 && n != size) Die("libtiff delivered a short strip without an error", "n == size");
    return p;
}

// The differences that are ours by design, each listed in docs/bad-input.md
// (behaviour at bad input) as well. Only the side that stops earlier is
// excused: the bytes both deliver are still compared.
enum class Known {
    kNone,
    // libtiff takes a strip whose first byte is 0 and whose second byte has
    // its low bit set for the bit-reversed LZW of early TIFF writers and
    // decodes it as that; rivurov reads TIFF order only, meets a first code
    // that is not the clear code and refuses the strip at once.
    kOldStyle,
    // A data code while the table holds 4,096 codes: libtiff goes on
    // decoding without adding entries; rivurov winds the stream down and
    // ends in LZW_ERR_CODE (a TIFF writer must clear a full table).
    kFullTable,
    // rivurov's end-of-stream rule: a code twice the end code right after a
    // width growth, ending the input with only zero bits after it, is taken
    // for a narrow end code. libtiff reads it as the data code it also is.
    kNarrowEnd,
};

const char *KnownName(Known k) {
    switch (k) {
    case Known::kNone: return "none";
    case Known::kOldStyle: return "old-style strip";
    case Known::kFullTable: return "data code at a full table";
    case Known::kNarrowEnd: return "narrow end code rule";
    }
    return "?";
}

// Why rivurov stopped before libtiff, if it is one of the known reasons,
// each checked against the stream itself (lzw_model.h reads it as the
// documented rules say): the code it stopped at, where that code stands and
// what was delivered before it. Nothing wider is excused.
Known WhyWeStopEarlier(const Bytes &stream, const Ours &ours) {
    rivurov_model::Run one;  // rivurov read the stream in one piece
    const rivurov_model::Result m = rivurov_model::Decode(stream, one);
    const bool deliveredAllBefore = ours.out.size() == m.symbols.size();
    // A first byte 0 and a second byte with its low bit set; refused at
    // once, nothing delivered (the first code cannot be the clear code).
    if (ours.end == Ending::kErrCode && ours.out.empty() && stream.size() >= 2 && stream[0] == 0 &&
        (stream[1] & 1) && m.stop == rivurov_model::Stop::kErrFirst)
        return Known::kOldStyle;
    // A data code (neither clear nor end code) read while the table holds
    // 4,096 codes; every byte before it delivered.
    if (ours.end == Ending::kErrCode && m.stop == rivurov_model::Stop::kErrFullTable && m.nextCode == 4096 &&
        m.code != 256 && m.code != 257 && deliveredAllBefore)
        return Known::kFullTable;
    // The narrow end code: a whole code of value 514 (twice the end code),
    // one of the first two codes after a width growth, ending in the last
    // byte of the piece (here the stream) with only zero bits after it, in
    // a piece not of 8,192 or 32,000 bytes; every byte before it delivered.
    if (ours.end == Ending::kEndOfData && m.stop == rivurov_model::Stop::kLookAlike && m.code == 514 &&
        m.afterGrowth && (m.bitPos + static_cast<std::size_t>(m.width) + 7) / 8 == stream.size() &&
        stream.size() != 8192 && stream.size() != 32000 && deliveredAllBefore) {
        const std::size_t end = m.bitPos + static_cast<std::size_t>(m.width);
        const unsigned rest = static_cast<unsigned>(stream.size() * 8 - end);
        if ((stream.back() & ((1u << rest) - 1)) == 0) return Known::kNarrowEnd;
    }
    return Known::kNone;
}

// libtiff asked for a strip of stripBytes bytes, held to rivurov's decode.
void CompareAt(const Bytes &stream, const Ours &ours, bool predictor, uint32_t width, uint32_t spp, unsigned policy,
               std::size_t stripBytes) {
    const std::size_t rowBytes = std::size_t{width} * spp;
    rivurov_test::StripImage im;
    im.width = predictor ? width : static_cast<uint32_t>(stripBytes);
    im.height = static_cast<uint32_t>(stripBytes / (predictor ? rowBytes : stripBytes));
    im.bitsPerSample = 8;
    im.samplesPerPixel = static_cast<uint16_t>(spp);
    im.predictor = predictor ? 2 : 1;
    const Peer peer = LibtiffDecode(im, stream);

    if (Verbose())
        std::fprintf(stderr, "diff: mode %d policy %u strip %zu: rivurov %zu bytes, %s; libtiff %s\n",
                     predictor ? 3 : 2, policy, stripBytes, ours.out.size(), EndingName(ours.end),
                     peer.ok ? "accepted" : "refused");

    // Before the strip size both decode the same codes to the same bytes,
    // whatever each makes of the rest.
    Known known = Known::kNone;
    if (peer.ok) {
        const std::size_t n = std::min(ours.out.size(), peer.out.size());
        const std::size_t at = FirstDifference(ours.out.data(), peer.out.data(), n);
        if (at != n) {
            known = WhyWeStopEarlier(stream, ours);
            if (known != Known::kOldStyle) Disagree("bytes differ", ours, peer.out.size(), true, at);
        } else if (ours.out.size() < stripBytes) {
            known = WhyWeStopEarlier(stream, ours);
            if (known == Known::kNone) Disagree("libtiff decodes more of the strip", ours, peer.out.size(), true, n);
        }
    } else if (ours.out.size() >= stripBytes) {
        Disagree("libtiff refuses a strip that rivurov decodes", ours, 0, false, 0);
    }
    if (Verbose() && known != Known::kNone) std::fprintf(stderr, "diff: known difference: %s\n", KnownName(known));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kHeader + 1 || size - kHeader > 65535) return 0;
    const Bytes stream(data + kHeader, data + size);
    const bool predictor = (data[0] & 1) != 0;
    static const uint32_t kSamples[4] = {1, 3, 4, 1};
    const uint32_t spp = predictor ? kSamples[(data[0] >> 1) & 3] : 1;
    const unsigned first = (data[0] >> 3) & 3;
    const uint32_t width = predictor ? 1 + ((data[1] | (uint32_t{data[2]} << 8)) % 4096) : 1;
    const std::size_t rowBytes = std::size_t{width} * spp;

    // rivurov first, in mode 2, for the length of the stream's data.
    OurRun raw;
    raw.mode = LZW_MODE_TIFF;
    const Ours plain = DecodeOurs(stream, raw, Sizer(), Sizer::ForOutput(data[4]), kMaxStrip);

    Ours ours = plain;
    if (predictor) {
        OurRun run;
        run.mode = LZW_MODE_TIFF_PREDICTOR;
        run.bitsPerSample = 8;
        run.samplesPerPixel = spp;
        run.rowPixels = static_cast<uint16_t>(width);
        ours = DecodeOurs(stream, run, Sizer(), Sizer::ForOutput(data[4]), kMaxStrip);
        DIFF_CHECK(ours.end == plain.end && ours.out.size() == plain.out.size(), "mode 3 ends unlike mode 2");
    }

    // Every strip size of the list, the one byte 0 names first.
    std::size_t tried[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned policy = (first + k) & 3;
        std::size_t stripBytes = 0;
        switch (policy) {
        case 0: stripBytes = plain.out.size() / rowBytes * rowBytes; break;
        case 1: stripBytes = (plain.out.size() / rowBytes + 1 + data[3] % 4) * rowBytes; break;
        case 2: stripBytes = (1 + data[3]) * rowBytes; break;
        default: stripBytes = (plain.out.size() + rowBytes - 1) / rowBytes * rowBytes; break;
        }
        if (stripBytes == 0) stripBytes = rowBytes;
        if (stripBytes > kMaxStrip || std::find(tried, tried + k, stripBytes) != tried + k) continue;
        tried[k] = stripBytes;
        CompareAt(stream, ours, predictor, width, spp, policy, stripBytes);
    }
    return 0;
}
