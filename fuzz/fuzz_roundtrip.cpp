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
//           they stand, 128 .. 255 multiples of 61 up to 7,808)
// The stream must not depend on the cuts (it equals the stream encoded in
// one piece). Decoded in one input piece it must give the data back: in
// TIFF order in mode 2 and in mode 3 with 8-bit pixels and no rows (no
// undo); in GIF order in mode 1 at the same depth and rows, where the
// places of a row's last byte after its last sample come back as 0.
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
    return 0;
}
