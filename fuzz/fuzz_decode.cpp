// Fuzz target: decode an arbitrary stream, in TIFF order (modes 2 and 3) or
// GIF order (mode 1).
//
// The first five bytes choose the run, the rest is the stream:
//   byte 0  bit 6 clear, TIFF order: bit 0 mode 2 or 3; bits 1-4 sample
//           layout (mode 3).
//           bit 6 set, GIF order: bits 1-3 the depth, 1, 2, 4, 8, 3, 5, 6
//           or 7 bits.
//           bit 5: move the record between calls
//           bit 7: lend later pieces through KelLzwDecodeInitInputData (a
//           table reset in mid-stream) instead of setting the input
//           fields, and call KelLzwDecodeFlush before some later pieces;
//           which pieces, bytes 3 and 4 choose
//   byte 1-2  rowPixels (little-endian; in mode 3 reduced to what the layout
//           allows; in mode 1 as it stands, 0 meaning no rows, and without
//           effect at 8 bits)
//   byte 3  how the input is cut (Sizer::ForInput)
//   byte 4  output buffer sizes (Sizer::ForOutput)
// Every call is checked (pointers inside their buffers, staging bound, code
// space, the partly filled byte and row count in mode 1, progress), and the
// output is held to the model of the documented reading (lzw_model.h), which
// knows the input pieces (TIFF order's end-of-stream rule, the table resets
// of InitInputData): its bytes, run through the reference undo in mode 3,
// or packed by the reference packer of gif_reference.h in mode 1, and its
// ending. GIF order without resets, which reads a stream the same however
// it is cut, is also held to the reference decoder of gif_reference.h.
#include "fuzz_support.h"
#include "gif_reference.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kOutBudget = std::size_t{1} << 23;

// Bit 7 of byte 0: later pieces lent through InitInputData, and flushes
// before later pieces.
void SetPieceMasks(const uint8_t *data, DecodeSetup *c) {
    if ((data[0] & 0x80) == 0) return;
    c->initInputPieces = PieceMask(data[3] | uint32_t{data[4]} << 8);
    c->flushBeforePieces = PieceMask(0x20000u | data[3] | uint32_t{data[4]} << 8);
}

int FuzzGifOrder(const uint8_t *data, const Bytes &stream) {
    static const uint32_t kDepths[] = {1, 2, 4, 8, 3, 5, 6, 7};
    DecodeSetup c;
    c.mode = LZW_MODE_GIF;
    const uint32_t bps = kDepths[(data[0] >> 1) & 7u];
    c.layout = {bps, 1, 65535};
    c.moveRecord = (data[0] & 0x20) != 0;
    c.rowPixels = static_cast<uint16_t>(data[1] | (data[2] << 8));
    c.in = Sizer::ForInput(data[3]);
    c.out = Sizer::ForOutput(data[4]);
    const std::size_t budget = (data[4] >> 6) == 1 || (data[4] >> 6) == 2 ? kOutBudget / 16 : kOutBudget;
    SetPieceMasks(data, &c);
    const Decoded got = Decode(stream, c, budget);

    rivurov_model::Result m = Model(stream, true, GifSymbolBits(bps), PieceSizes(c.in, stream.size()),
                                    c.initInputPieces, 8 * budget + 8 * 4096);
    // A flush in mid-stream that completes a packed byte ends the stream:
    // the next call is refused.
    End modelEnd = ModelEnd(m.stop);
    bool refused = false;
    for (std::size_t i = 1; PackedDepth(bps) && i <= m.symbolsAtEnd.size(); ++i) {
        if (((c.flushBeforePieces >> (i % 64)) & 1u) == 0) continue;
        const std::size_t k = m.symbolsAtEnd[i - 1];
        const std::size_t inRow = c.rowPixels == 0 ? k : k % c.rowPixels;
        if (inRow % (8 / bps) != 0) {
            m.symbols.resize(k);
            modelEnd = End::kErrCode;
            refused = true;
            break;
        }
    }
    const Bytes modelOut = rivurov_test::PackPixelsReference(bps, m.symbols, PackedDepth(bps) ? c.rowPixels : 0).bytes;
    if (got.end == End::kStopped || m.stop == rivurov_model::Stop::kBudget) {
        const std::size_t n = std::min(got.out.size(), modelOut.size());
        FUZZ_CHECK(std::memcmp(got.out.data(), modelOut.data(), n) == 0, "output differs from the model");
    } else {
        FUZZ_CHECK(got.end == modelEnd && got.refused == refused, "ending differs from the model");
        FUZZ_CHECK(got.out == modelOut, "output differs from the model");
    }
    if (c.initInputPieces != 0 || c.flushBeforePieces != 0) return 0;

    using rivurov_test::GifEnd;
    const rivurov_test::GifDecoded ref = rivurov_test::GifDecodeReference(bps, stream, 8 * budget + 8 * 4096);
    const Bytes want = ref.end == GifEnd::kErrAtOnce
                           ? Bytes{}
                           : rivurov_test::PackPixelsReference(bps, ref.pixels, PackedDepth(bps) ? c.rowPixels : 0).bytes;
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
    SetPieceMasks(data, &c);
    const Decoded got = Decode(stream, c, budget);

    const rivurov_model::Result m =
        Model(stream, false, 8, PieceSizes(c.in, stream.size()), c.initInputPieces, kOutBudget * 2);
    const Bytes expect = c.mode == LZW_MODE_TIFF
                             ? m.symbols
                             : ReferenceUndo(m.symbols, c.layout.bitsPerSample * c.layout.samplesPerPixel, c.rowPixels);
    if (got.end == End::kStopped || m.stop == rivurov_model::Stop::kBudget) {
        const std::size_t n = std::min(got.out.size(), expect.size());
        FUZZ_CHECK(std::memcmp(got.out.data(), expect.data(), n) == 0, "output differs from the model");
        return 0;
    }
    FUZZ_CHECK(got.end == ModelEnd(m.stop) && !got.refused, "ending differs from the model");
    FUZZ_CHECK(got.out == expect, "output differs from the model");
    return 0;
}
