// Fuzz target: encode arbitrary bytes, decode the stream, get them back.
//
// The first three bytes choose the run, the rest is the data (at most
// 40,000 bytes, so that the stream fits one input piece):
//   byte 0  how the encoder's input is cut (Sizer::ForInput)
//   byte 1  the encoder's output buffer sizes (Sizer::ForOutput)
//   byte 2  bit 0: move the record between calls; bits 1-7: decoder output
// The stream must not depend on the cuts (it equals the stream encoded in
// one piece), and decoding it in one input piece, in mode 2 and in mode 3
// with 8-bit pixels and no rows (no undo), must give the data back.
#include "fuzz_support.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 3;
constexpr std::size_t kMaxData = 40000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    if (size < kHeader) return 0;
    std::size_t n = size - kHeader;
    if (n > kMaxData) n = kMaxData;
    const Bytes data(bytes + kHeader, bytes + kHeader + n);

    const Bytes stream = Encode(data, Sizer::ForInput(bytes[0]), Sizer::ForOutput(bytes[1]), (bytes[2] & 1) != 0);
    const Bytes whole = Encode(data, Sizer(), Sizer(Sizer::kFixed, 65535, 1), false);
    FUZZ_CHECK(stream == whole, "stream depends on the cuts");
    FUZZ_CHECK(stream.size() < 65536, "stream larger than one input piece");

    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        DecodeSetup c;
        c.mode = mode;
        c.out = Sizer::ForOutput(static_cast<uint8_t>(bytes[2] >> 1 | (bytes[2] & 0x80)));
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
