// Fuzz target: encode arbitrary bytes, decode the stream, get them back.
//
// The first five bytes choose the run, the rest is the data (at most
// 40,000 bytes, 20,000 in GIF order, so that the stream fits one input
// piece):
//   byte 0  how the encoder's input is cut (Sizer::ForInput)
//   byte 1  the encoder's output buffer sizes (Sizer::ForOutput)
//   byte 2  bit 0: move the record between calls; bits 1-7: decoder output
//   byte 3  the order, modulo 5: 0 TIFF order; 1, 2, 3, 4 GIF order with
//           8, 4, 2, 1 bits per sample
//   byte 4  GIF order, packed samples: rowPixels (0 no rows, 1 .. 127 as
//           they stand, 128 .. 255 multiples of 61 up to 7,808).
//           TIFF order: a mode-3 layout (modulo the number of layouts) and
//           rowPixels (the rest, times 7, plus 1) for a predictor round trip
//   byte 3 / 5  how the decoder's input is cut: 0 in one piece, else as
//           Sizer::ForInput(5 x the value)
// The stream must not depend on the cuts (it equals the stream encoded in
// one piece). Decoded (with the decoder's cuts) it must give the data back: in
// TIFF order in mode 2 and in mode 3 with 8-bit pixels and no rows (no
// undo); in GIF order in mode 1 at the same depth and rows, where the
// places of a row's last byte after its last sample come back as 0. In
// TIFF order also the predictor: the data differenced by rows of the
// fuzzer's layout, encoded, and decoded in mode 3 with that layout, must
// come back. In TIFF order a piece of the decoder's input that ends right
// after a genuine code twice the end code, read after a width growth and
// followed by zero bits, ends the stream there (the end-of-stream rule):
// with the input cut, what comes out must then be a prefix of the data that
// ends with LZW_END_OF_DATA.
#include "fuzz_support.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxData = 40000;
constexpr std::size_t kMaxGifData = 20000;

// The data as the mode-1 decoder delivers it: samples taken as the
// encoder takes them (a row of rowPixels samples ends its byte), packed
// again with the unused places of each row's last byte 0.
Bytes AsDecoded(const Bytes &data, uint32_t bits, uint16_t rowPixels) {
    Bytes out(data.size(), 0);
    std::size_t row = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        for (uint32_t pos = 0; pos < 8; pos += bits) {
            const uint32_t shift = 8 - pos - bits;
            out[i] = static_cast<uint8_t>(out[i] | (data[i] & (((1u << bits) - 1) << shift)));
            if (rowPixels != 0 && ++row == rowPixels) {
                row = 0;
                break;
            }
        }
    }
    return out;
}

// A TIFF-order decode with the input cut: the data, or a prefix of it that
// the end-of-stream rule ended early.
void CheckCutTiffDecode(const Decoded &d, const Bytes &want, const char *what) {
    if (d.out == want) return;
    FUZZ_CHECK(d.end == End::kEndOfData && d.out.size() < want.size() &&
                   std::equal(d.out.begin(), d.out.end(), want.begin()),
               what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    if (size < kHeader) return 0;
    static const uint32_t kGifBits[] = {0, 8, 4, 2, 1};
    const uint32_t gifBits = kGifBits[bytes[3] % 5];
    std::size_t n = size - kHeader;
    const std::size_t maxData = gifBits ? kMaxGifData : kMaxData;
    if (n > maxData) n = maxData;
    const Bytes data(bytes + kHeader, bytes + kHeader + n);

    rivurov_test::EncodeRun run;
    if (gifBits) {
        run.mode = LZW_MODE_GIF;
        run.bitsPerSample = gifBits;
        run.rowPixels = static_cast<uint16_t>(bytes[4] < 128 ? bytes[4] : (bytes[4] - 127) * 61);
    }
    rivurov_test::EncodeRun wholeRun = run;
    run.moveRecord = (bytes[2] & 1) != 0;
    const Bytes stream = Encode(data, run, Sizer::ForInput(bytes[0]), Sizer::ForOutput(bytes[1]));
    const Bytes whole = Encode(data, wholeRun, Sizer(), Sizer(Sizer::kFixed, 65535, 1));
    FUZZ_CHECK(stream == whole, "stream depends on the cuts");
    FUZZ_CHECK(stream.size() < 65536, "stream larger than one input piece");
    const Sizer decodeOut = Sizer::ForOutput(static_cast<uint8_t>(bytes[2] >> 1 | (bytes[2] & 0x80)));

    if (gifBits) {
        DecodeSetup c;
        c.mode = LZW_MODE_GIF;
        c.layout = Layout{gifBits, 1, 65535};
        c.rowPixels = run.rowPixels;
        c.out = decodeOut;
        // GIF order reads a stream the same however it is cut.
        if (bytes[3] / 5 != 0) c.in = Sizer::ForInput(static_cast<uint8_t>(bytes[3] / 5 * 5));
        const Decoded d = Decode(stream, c, ~std::size_t{0});
        // An end code one bit narrower than the decoder reads it and ending
        // on the stream's last bit leaves the decoder asking for input; the
        // flush delivers the rest.
        FUZZ_CHECK(d.end == End::kEndOfData || d.end == End::kFlushed, "GIF round trip ending");
        const Bytes expect = gifBits == 8 ? data : AsDecoded(data, gifBits, run.rowPixels);
        FUZZ_CHECK(d.out == expect, "GIF round trip differs");
        return 0;
    }

    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        DecodeSetup c;
        c.mode = mode;
        c.out = decodeOut;
        const Decoded d = Decode(stream, c, ~std::size_t{0});
        // Read whole, a stream of exactly 8,192 or 32,000 bytes skips the
        // end tests: a narrowed end code is then an invalid code after all
        // the data.
        if (stream.size() != 8192 && stream.size() != 32000) {
            FUZZ_CHECK(d.end == End::kEndOfData || d.end == End::kFlushed, "round trip ending");
        }
        FUZZ_CHECK(d.out == data, "round trip differs");
    }

    // The decoder's input cut as the fuzzer says.
    if (bytes[3] / 5 != 0) {
        DecodeSetup c;
        c.in = Sizer::ForInput(static_cast<uint8_t>(bytes[3] / 5 * 5));
        c.out = decodeOut;
        c.moveRecord = (bytes[2] & 1) != 0;
        CheckCutTiffDecode(Decode(stream, c, ~std::size_t{0}), data, "round trip with the input cut differs");
    }

    // The predictor: difference, encode, decode in mode 3.
    const Layout layout = kLayouts[bytes[4] % kLayoutCount];
    const uint32_t bitsPerPixel = layout.bitsPerSample * layout.samplesPerPixel;
    const auto rowPixels = static_cast<uint16_t>(1 + bytes[4] / kLayoutCount * 7);
    const Bytes differenced = ReferenceDifference(data, bitsPerPixel, rowPixels);
    FUZZ_CHECK(ReferenceUndo(differenced, bitsPerPixel, rowPixels) == data, "differencing is not undone");
    const Bytes predicted = Encode(differenced, rivurov_test::EncodeRun{}, Sizer(), Sizer(Sizer::kFixed, 65535, 1));
    if (predicted.size() >= 65536) return 0;
    DecodeSetup c;
    c.mode = LZW_MODE_TIFF_PREDICTOR;
    c.layout = layout;
    c.rowPixels = rowPixels;
    c.out = decodeOut;
    if (bytes[3] / 5 != 0) c.in = Sizer::ForInput(static_cast<uint8_t>(bytes[3] / 5 * 5));
    const Decoded d = Decode(predicted, c, ~std::size_t{0});
    if (bytes[3] / 5 == 0) {
        if (predicted.size() != 8192 && predicted.size() != 32000)
            FUZZ_CHECK(d.end == End::kEndOfData || d.end == End::kFlushed, "predictor round trip ending");
        FUZZ_CHECK(d.out == data, "predictor round trip differs");
    } else {
        CheckCutTiffDecode(d, data, "predictor round trip with the input cut differs");
    }
    return 0;
}
