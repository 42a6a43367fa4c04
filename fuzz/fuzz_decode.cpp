// Fuzz target: decode an arbitrary stream, in TIFF order (modes 2 and 3) or
// GIF order (mode 1).
//
// The first five bytes choose the run, the rest is the stream:
//   byte 0  bit 6 clear, TIFF order: bit 0 mode 2 or 3; bits 1-4 sample
//           layout (mode 3).
//           bit 6 set, GIF order: bits 1-2 the depth, 1, 2, 4 or 8 bits.
//           bit 5: move the record between calls
//   byte 1-2  rowPixels (little-endian; in mode 3 reduced to what the layout
//           allows; in mode 1 as it stands, 0 meaning no rows, and without
//           effect at 8 bits)
//   byte 3  how the input is cut (Sizer::ForInput)
//   byte 4  output buffer sizes (Sizer::ForOutput)
// Every call is checked (pointers inside their buffers, staging bound, code
// space, the partly filled byte and row count in mode 1, progress), and the
// output is held to a reference. TIFF order: a plain decode of the same
// stream in mode 2 with large output buffers and the same input cuts, its
// bytes run through the reference undo in mode 3. GIF order, which reads a
// stream the same way however it is cut: the independent reference decoder
// and packer of gif_reference.h, bytes and ending.
#include "fuzz_support.h"
#include "gif_reference.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kOutBudget = std::size_t{1} << 23;

int FuzzGifOrder(const uint8_t *data, const Bytes &stream) {
    static const uint32_t kDepths[] = {1, 2, 4, 8};
    DecodeSetup c;
    c.mode = LZW_MODE_GIF;
    const uint32_t bps = kDepths[(data[0] >> 1) & 3u];
    c.layout = {bps, 1, 65535};
    c.moveRecord = (data[0] & 0x20) != 0;
    c.rowPixels = static_cast<uint16_t>(data[1] | (data[2] << 8));
    c.in = Sizer::ForInput(data[3]);
    c.out = Sizer::ForOutput(data[4]);
    const std::size_t budget = (data[4] >> 6) == 1 || (data[4] >> 6) == 2 ? kOutBudget / 16 : kOutBudget;
    const Decoded got = Decode(stream, c, budget);

    using rivurov_test::GifEnd;
    const rivurov_test::GifDecoded ref = rivurov_test::GifDecodeReference(bps, stream, 8 * budget + 8 * 4096);
    const Bytes want = ref.end == GifEnd::kErrAtOnce
                           ? Bytes{}
                           : rivurov_test::PackPixelsReference(bps, ref.pixels, bps == 8 ? 0 : c.rowPixels).bytes;
    if (got.end == End::kStopped || ref.end == GifEnd::kStopped) {
        const std::size_t n = got.out.size() < want.size() ? got.out.size() : want.size();
        FUZZ_CHECK(std::memcmp(got.out.data(), want.data(), n) == 0, "output differs from the reference");
        return 0;
    }
    bool sameEnd = false;
    switch (got.end) {
    case End::kEndOfData: sameEnd = ref.end == GifEnd::kEndCode; break;
    case End::kErrCode: sameEnd = ref.end == GifEnd::kErrAtOnce || ref.end == GifEnd::kErrWound; break;
    case End::kFlushed: sameEnd = ref.end == GifEnd::kRanOut; break;
    case End::kStopped: break;
    }
    FUZZ_CHECK(sameEnd, "ending differs from the reference");
    FUZZ_CHECK(got.out == want, "output differs from the reference");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kHeader) return 0;
    const Bytes stream(data + kHeader, data + size);
    if (data[0] & 0x40) return FuzzGifOrder(data, stream);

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
