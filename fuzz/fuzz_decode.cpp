// Fuzz target: decode an arbitrary TIFF-order stream.
//
// The first five bytes choose the run, the rest is the stream:
//   byte 0  bit 0: mode 2 or 3; bits 1-4: sample layout (mode 3);
//           bit 5: move the record between calls
//   byte 1-2  rowPixels (little-endian, reduced to what the layout allows)
//   byte 3  how the input is cut (Sizer::ForInput)
//   byte 4  output buffer sizes (Sizer::ForOutput)
// Every call is checked (pointers inside their buffers, staging bound, code
// space, progress), and the output is held to a plain reference decode of
// the same stream: mode 2 with large output buffers and the same input
// cuts, its bytes run through the reference undo in mode 3.
#include "fuzz_support.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kOutBudget = std::size_t{1} << 23;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kHeader) return 0;
    const Bytes stream(data + kHeader, data + size);

    DecodeSetup c;
    c.mode = (data[0] & 1) ? LZW_MODE_TIFF_PREDICTOR : LZW_MODE_TIFF;
    c.layout = kLayouts[((data[0] >> 1) & 15u) % kLayoutCount];
    c.moveRecord = (data[0] & 0x20) != 0;
    const uint32_t row = data[1] | (uint32_t{data[2]} << 8);
    c.rowPixels = static_cast<uint16_t>(row % (uint32_t{c.layout.maxRowPixels} + 1));
    c.in = Sizer::ForInput(data[3]);
    c.out = Sizer::ForOutput(data[4]);

    // Small output buffers make a call per byte: keep such runs short.
    const std::size_t budget = (data[4] >> 6) == 1 || (data[4] >> 6) == 2 ? kOutBudget / 16 : kOutBudget;
    const Decoded got = Decode(stream, c, budget);

    DecodeSetup ref;
    ref.in = Sizer::ForInput(data[3]);
    const Decoded want = Decode(stream, ref, kOutBudget * 2);
    if (got.end == End::kStopped || want.end == End::kStopped) {
        const std::size_t n = got.out.size() < want.out.size() ? got.out.size() : want.out.size();
        const Bytes head(want.out.begin(), want.out.begin() + static_cast<std::ptrdiff_t>(n));
        const Bytes expect = c.mode == LZW_MODE_TIFF
                                 ? head
                                 : ReferenceUndo(head, c.layout.bitsPerSample * c.layout.samplesPerPixel, c.rowPixels);
        FUZZ_CHECK(std::memcmp(got.out.data(), expect.data(), n) == 0, "output differs from the reference");
        return 0;
    }
    FUZZ_CHECK(got.end == want.end, "ending differs from the reference");
    const Bytes expect = c.mode == LZW_MODE_TIFF
                             ? want.out
                             : ReferenceUndo(want.out, c.layout.bitsPerSample * c.layout.samplesPerPixel, c.rowPixels);
    FUZZ_CHECK(got.out == expect, "output differs from the reference");
    return 0;
}
