// Fuzz target: encode arbitrary bytes, decode the stream, get them back.
//
// The first six bytes choose the run, the rest is the data (at most
// 40,000 bytes, 20,000 in GIF order, so that the stream fits one input
// piece):
//   byte 0  how the encoder's input is cut (Sizer::ForInput)
//   byte 1  the encoder's output buffer sizes (Sizer::ForOutput)
//   byte 2  bit 0: move the record between calls; bits 1-7: decoder output
//   byte 3  the order, modulo 9: 0 TIFF order; 1 to 8 GIF order with
//           8, 4, 2, 1, 3, 5, 6, 7 bits per sample (at 3, 5, 6 and 7 bits
//           each data byte cut to the depth)
//   byte 4  GIF order, packed samples: rowPixels (0 no rows, 1 .. 127 as
//           they stand, 128 .. 255 multiples of 61 up to 7,808).
//           TIFF order: a mode-3 layout (modulo the number of layouts) and
//           rowPixels (the rest, times 7, plus 1) for a predictor round trip
//   byte 3 / 9  how the decoder's input is cut: 0 in one piece, else as
//           Sizer::ForInput(9 x the value)
//   byte 5  bits 0-2: n > 0, one more encode with KelLzwEncodeFlush after
//           every 2^(n-1)-th work call; bit 3: one more encode with later
//           pieces lent through KelLzwEncodeInitInputData; bit 4: the cut
//           decodes lend later pieces through KelLzwDecodeInitInputData;
//           bit 5: the decodes move the record between calls; bits 6-7
//           and byte 0 seed which pieces are lent so
// The stream must not depend on the cuts (it equals the stream encoded in
// one piece). Decoded (with the decoder's cuts) it must give the data back: in
// TIFF order in mode 2 and in mode 3 with 8-bit pixels and no rows (no
// undo); in GIF order in mode 1 at the same depth and rows, where the
// places of a row's last byte after its last sample come back as 0. In
// TIFF order also the predictor: the data differenced by rows of the
// fuzzer's layout, encoded, and decoded in mode 3 with that layout, must
// come back. Every decode must end as the model (lzw_model.h) of the
// documented reading says for its pieces: in TIFF order a piece that ends
// right after a code twice the end code, read after a width growth and
// followed by zero bits, ends the stream there (the end-of-stream rule),
// and nowhere else; a piece of exactly 8,192 or 32,000 bytes is read
// without that rule. With the flushes, the stream must be the one without
// them, zero bits inserted up to a byte boundary (a whole zero byte when on
// one) at each flush. With pieces lent through InitInputData the encoder
// may refuse the call after one (the string in hand is not in the emptied
// table), changing nothing; what it wrote before the piece must be the
// stream's beginning; decoders lent pieces so must deliver what the model
// of that table reset says.
#include "fuzz_support.h"
#include "gif_reference.h"

using namespace rivurov_fuzz;

namespace {

constexpr std::size_t kHeader = 6;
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

// A decode of `stream`, cut into `pieces` and some lent through
// InitInputData, held to the model: the same ending, and the bytes the
// model's symbols make (`shape` turns them into what the mode delivers).
// Without a reset in mid-stream the model's symbols must also be the
// beginning of `symbols` (when given: the symbols encoded), all of them
// unless the end-of-stream rule ended the stream early.
template <class Shape>
void CheckDecode(const Decoded &d, const Bytes &stream, bool gif, int symbolBits, const std::vector<std::size_t> &pieces,
                 uint64_t initInputPieces, const Bytes *symbols, Shape &&shape, const char *what) {
    const rivurov_model::Result m = Model(stream, gif, symbolBits, pieces, initInputPieces);
    FUZZ_CHECK(d.end == ModelEnd(m.stop), what);
    FUZZ_CHECK(d.out == shape(m.symbols), what);
    bool reset = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) reset = reset || LentByInit(initInputPieces, i);
    if (reset || symbols == nullptr) return;
    const Bytes &data = *symbols;
    FUZZ_CHECK(m.symbols.size() <= data.size() && std::equal(m.symbols.begin(), m.symbols.end(), data.begin()),
               "the stream decodes to other data");
    if (m.stop != rivurov_model::Stop::kLookAlike)
        FUZZ_CHECK(m.symbols.size() == data.size(), "the stream decodes to less data");
    // Read in one piece, a stream ends early only where it ends with the
    // look-alike (the encoder's own narrow end code).
    if (pieces.size() == 1 && m.symbols.size() < data.size())
        FUZZ_CHECK(m.bitPos + static_cast<std::size_t>(m.width) + 8 > stream.size() * 8, "early end inside a piece");
}

// The stream a run with flushes must give: the stream without them, with
// zero bits up to the next byte boundary (8 when on one) inserted where
// each flush fell (`at`, in bits out so far, flushes included). Of the
// stream's own bits, the first `bits` count: the rest of its last byte is
// the zero bits that fill it.
Bytes WithFlushes(const Bytes &stream, const std::vector<std::size_t> &at, bool gif, std::size_t bits) {
    Bytes out;
    std::size_t outBits = 0;
    auto put = [&](unsigned bit) {
        if (outBits % 8 == 0) out.push_back(0);
        if (bit) out.back() = static_cast<uint8_t>(out.back() | (gif ? 1u << (outBits % 8) : 0x80u >> (outBits % 8)));
        ++outBits;
    };
    std::size_t pos = 0;  // bits of `stream` copied
    std::size_t inserted = 0;
    const std::size_t total = bits;
    for (std::size_t p : at) {
        if (!(p >= inserted && p - inserted >= pos && p - inserted <= total)) return {};
        for (; pos < p - inserted; ++pos) put((stream[pos / 8] >> (gif ? pos % 8 : 7 - pos % 8)) & 1u);
        const std::size_t pad = 8 - outBits % 8;
        for (std::size_t k = 0; k < pad; ++k) put(0);
        inserted += pad;
    }
    for (; pos < total; ++pos) put((stream[pos / 8] >> (gif ? pos % 8 : 7 - pos % 8)) & 1u);
    return out;
}

// The extra encodes of byte 5: with flushes, and with pieces lent through
// InitInputData.
void CheckEncodeExtras(const Bytes &data, const rivurov_test::EncodeRun &base, const Bytes &whole, const uint8_t *bytes) {
    const uint8_t x = bytes[5];
    if (x & 7) {
        rivurov_test::EncodeRun run = base;
        std::vector<std::size_t> at;
        run.flushEvery = 1u << ((x & 7) - 1);
        run.flushedAt = &at;
        const Bytes flushed = Encode(data, run, Sizer::ForInput(bytes[0]), Sizer::ForOutput(bytes[1]));
        // The stream's own bits end somewhere in its last byte.
        bool same = false;
        const std::size_t all = whole.size() * 8;
        for (std::size_t bits = all < 8 ? 0 : all - 7; bits <= all && !same; ++bits)
            same = flushed == WithFlushes(whole, at, base.mode == LZW_MODE_GIF, bits);
        FUZZ_CHECK(same, "stream with flushes");
    }
    if (x & 8) {
        rivurov_test::EncodeRun run = base;
        std::vector<std::size_t> resets;
        bool refused = false;
        run.initInputPieces = PieceMask(bytes[0] | uint32_t{x} << 8);
        run.resetAtByte = &resets;
        run.refused = &refused;
        const Bytes s = Encode(data, run, Sizer::ForInput(bytes[0]), Sizer::ForOutput(bytes[1]));
        if (!resets.empty()) {
            const std::size_t n = resets.front();
            FUZZ_CHECK(n <= s.size() && n <= whole.size() && std::equal(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), whole.begin()),
                       "stream before InitInputData in mid-stream");
        } else {
            FUZZ_CHECK(s == whole, "stream without a reset");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    if (size < kHeader) return 0;
    static const uint32_t kGifBits[] = {0, 8, 4, 2, 1, 3, 5, 6, 7};
    const uint32_t gifBits = kGifBits[bytes[3] % 9];
    const uint32_t cutCode = bytes[3] / 9u;
    std::size_t n = size - kHeader;
    const std::size_t maxData = gifBits ? kMaxGifData : kMaxData;
    if (n > maxData) n = maxData;
    Bytes data(bytes + kHeader, bytes + kHeader + n);
    // Depths of a byte a pixel below 8: samples below 2^depth.
    if (gifBits != 0 && gifBits != 8 && !PackedDepth(gifBits))
        for (uint8_t &b : data) b = static_cast<uint8_t>(b & ((1u << gifBits) - 1));
    const uint64_t decodeResets = (bytes[5] & 0x10) ? PieceMask(0x10000u | bytes[0] | uint32_t{bytes[5]} << 8) : 0;
    const bool decodeMoves = (bytes[5] & 0x20) != 0;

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
    CheckEncodeExtras(data, run, whole, bytes);
    const Sizer decodeOut = Sizer::ForOutput(static_cast<uint8_t>(bytes[2] >> 1 | (bytes[2] & 0x80)));
    const Sizer decodeIn = cutCode != 0 ? Sizer::ForInput(static_cast<uint8_t>(cutCode * 9)) : Sizer();

    if (gifBits) {
        DecodeSetup c;
        c.mode = LZW_MODE_GIF;
        c.layout = Layout{gifBits, 1, 65535};
        c.rowPixels = run.rowPixels;
        c.out = decodeOut;
        c.in = decodeIn;
        c.moveRecord = decodeMoves;
        c.initInputPieces = decodeResets;
        const Decoded d = Decode(stream, c, ~std::size_t{0});
        // GIF order reads a stream the same however it is cut. An end code
        // one bit narrower than the decoder reads it and ending on the
        // stream's last bit leaves the decoder asking for input; the flush
        // delivers the rest.
        if (decodeResets == 0) {
            FUZZ_CHECK(d.end == End::kEndOfData || d.end == End::kFlushed, "GIF round trip ending");
            const Bytes expect = !PackedDepth(gifBits) ? data : AsDecoded(data, gifBits, run.rowPixels);
            FUZZ_CHECK(d.out == expect, "GIF round trip differs");
        }
        CheckDecode(d, stream, true, GifSymbolBits(gifBits), PieceSizes(decodeIn, stream.size()), decodeResets,
                    !PackedDepth(gifBits) ? &data : nullptr, [&](const Bytes &symbols) {
                        return rivurov_test::PackPixelsReference(gifBits, symbols, PackedDepth(gifBits) ? run.rowPixels : 0).bytes;
                    },
                    "GIF round trip against the model");
        return 0;
    }
    auto asIs = [](const Bytes &b) { return b; };

    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        DecodeSetup c;
        c.mode = mode;
        c.out = decodeOut;
        const Decoded d = Decode(stream, c, ~std::size_t{0});
        FUZZ_CHECK(d.out == data, "round trip differs");
        // Read whole, the stream ends at its end code, or at the encoder's
        // narrow end code by the end-of-stream rule; in a piece of exactly
        // 8,192 or 32,000 bytes that is an invalid code after all the data.
        CheckDecode(d, stream, false, 8, {stream.size()}, 0, &data, asIs, "round trip ending");
    }

    // The decoder's input cut as the fuzzer says.
    if (cutCode != 0) {
        DecodeSetup c;
        c.in = decodeIn;
        c.out = decodeOut;
        c.moveRecord = (bytes[2] & 1) != 0 || decodeMoves;
        c.initInputPieces = decodeResets;
        CheckDecode(Decode(stream, c, ~std::size_t{0}), stream, false, 8, PieceSizes(decodeIn, stream.size()),
                    decodeResets, &data, asIs, "round trip with the input cut differs");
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
    c.in = decodeIn;
    c.moveRecord = decodeMoves;
    c.initInputPieces = decodeResets;
    const Decoded d = Decode(predicted, c, ~std::size_t{0});
    if (cutCode == 0) FUZZ_CHECK(d.out == data, "predictor round trip differs");
    CheckDecode(d, predicted, false, 8, PieceSizes(decodeIn, predicted.size()), decodeResets, &differenced,
                [&](const Bytes &b) { return ReferenceUndo(b, bitsPerPixel, rowPixels); },
                "predictor round trip against the model");
    return 0;
}
