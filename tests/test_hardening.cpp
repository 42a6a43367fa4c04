// Caller mistakes that must end in a defined result, never in an access
// outside the buffers and the table block or in silently wrong output:
//   - InitInputData in the middle of a running stream (the table is reset
//     under the previous code, or under a partly read code begun wider);
//   - packed rows whose bit position and pixel count do not belong
//     together (a restart at another depth, a position written directly);
//   - KelLzwDecode again after KelLzwDecodeFlush in mid-stream;
//   - calls on a record whose block Done has released;
//   - KelLzwEncode on a decoder's block, or after InitInputData or
//     SetBitsPerSample in mid-stream;
//   - mode-3 rows longer than the 16-bit row counter can span;
//   - buffers of 65,536 bytes and more, which 16-bit counts cannot hold;
// and the fast loop's 16-byte copies near the end of an exact-size output
// buffer. Every input piece and output buffer lives in a heap block of
// exactly its size, so an address sanitizer build catches any access past
// one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "code_stream.h"
#include "gif_reference.h"
#include "lzw_driver.h"
#include "reference_lzw.h"
#include "stream_checks.h"

using namespace rivurov_test;

namespace {

constexpr int32_t kResults[] = {LZW_NEED_INPUT, LZW_OUTPUT_FULL, LZW_END_OF_DATA, LZW_ERR_CODE};

bool KnownWorkResult(int32_t r) {
    for (int32_t k : kResults)
        if (r == k) return true;
    return false;
}

KelLzwRecord ZeroRecord() {
    KelLzwRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

bool SameRecord(const KelLzwRecord &a, const KelLzwRecord &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Bytes Slice(const Bytes &b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

[[noreturn]] void Throw(const char *what, const char *cond) {
    throw std::runtime_error(std::string(what) + " (" + cond + ")");
}

// What must hold of a decoder record after every call, in every mode.
void CheckAnyDecodeRecord(const KelLzwRecord &r) {
    const auto A = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
    if (!(A(r.outStart) <= A(r.outNext) && A(r.outNext) <= A(r.outEnd))) Throw("output pointers out of order", "");
    if (r.outLeft != A(r.outEnd) - A(r.outNext)) Throw("outLeft disagrees with outNext", "");
    if (!(A(r.inStart) <= A(r.inNext) && A(r.inNext) <= A(r.inEnd))) Throw("input pointers out of order", "");
    if (r.inLeft != A(r.inEnd) - A(r.inNext)) Throw("inLeft disagrees with inNext", "");
    if (!(A(r.stageStart) <= A(r.stageRead) && A(r.stageRead) <= A(r.stageWrite) &&
          A(r.stageWrite) <= A(r.stageStart) + kStageBytes))
        Throw("staging pointers outside the staging area", "");
    if (r.nextCode < r.clearCode + 2 || r.nextCode > 4096) Throw("nextCode out of range", "");
    if (r.codeWidth < r.initialWidth || r.codeWidth > 12) Throw("codeWidth out of range", "");
    if (r.widthLimit != (int32_t{1} << r.codeWidth)) Throw("widthLimit disagrees with codeWidth", "");
    const int32_t s = r.state;
    if (!(s == DEC_START || s == DEC_RUN || s == DEC_MID_CODE || s == DEC_MID_FIRST || s == DEC_DELIVER ||
          s == DEC_DRAIN || s == DEC_MID_CLEAR || s == DEC_DONE || s == DEC_FLUSHED))
        Throw("unknown decoder state", "");
}

// One decoding context driven call by call, the way a caller drives it.
// Input pieces are kept alive (each in a block of its exact size) until the
// context ends; every output buffer is a fresh exact-size block.
class Session {
public:
    struct Setup {
        uint8_t mode = LZW_MODE_TIFF;
        uint32_t bitsPerSample = 8;
        uint32_t samplesPerPixel = 1;
        uint16_t rowPixels = 0;
    };

    explicit Session(const Setup &s, std::function<std::size_t()> outSize = [] { return std::size_t{65535}; })
        : outSize_(std::move(outSize)) {
        r = ZeroRecord();
        if (KelLzwDecodeInit(&r, s.mode) != LZW_OK) throw std::runtime_error("init");
        KelLzwDecodeSetBitsPerSample(&r, s.bitsPerSample);
        KelLzwDecodeSetSamplesPerPixel(&r, s.samplesPerPixel);
        r.rowPixels = s.rowPixels;
        NewOutput();
    }
    ~Session() { KelLzwDecodeDone(&r); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Lend a piece through InitInputData (which resets the table).
    int32_t Lend(const Bytes &piece) {
        const uint8_t *p = Keep(piece);
        return KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(piece.size()), p);
    }
    // Lend a further piece of the same stream by setting the four fields.
    void Continue(const Bytes &piece) {
        const uint8_t *p = Keep(piece);
        r.inStart = p;
        r.inNext = p;
        r.inEnd = p + piece.size();
        r.inLeft = static_cast<uint16_t>(piece.size());
    }

    // One KelLzwDecode (or flush); its output is taken and a fresh buffer
    // lent. After LZW_OUTPUT_FULL a reset buffer is the whole buffer, a
    // buffer left as it is (the wind-down after an invalid code) holds
    // outStart to outNext.
    int32_t Call(bool flush = false) {
        ++calls;
        const int32_t res = flush ? KelLzwDecodeFlush(&r) : KelLzwDecode(&r);
        CheckAnyDecodeRecord(r);
        const bool whole = res == LZW_OUTPUT_FULL && r.outNext == r.outStart;
        const uint8_t *const begin = r.outStart;
        const uint8_t *const end = whole ? r.outEnd : r.outNext;
        out.insert(out.end(), begin, end);
        if (res == LZW_OUTPUT_FULL && end == r.outStart) throw std::runtime_error("LZW_OUTPUT_FULL without output");
        NewOutput();
        return res;
    }
    // Calls until a result other than LZW_OUTPUT_FULL.
    int32_t Run(int limit = 200000) {
        for (int i = 0; i < limit; ++i) {
            const int32_t res = Call();
            if (res != LZW_OUTPUT_FULL) return res;
        }
        throw std::runtime_error("the decoder does not stop returning LZW_OUTPUT_FULL");
    }
    // Flush until LZW_OK.
    int32_t Flush(int limit = 200000) {
        for (int i = 0; i < limit; ++i) {
            const int32_t res = Call(true);
            if (res != LZW_OUTPUT_FULL) return res;
        }
        throw std::runtime_error("the flush does not finish");
    }

    KelLzwRecord r;
    Bytes out;
    int calls = 0;

private:
    const uint8_t *Keep(const Bytes &piece) {
        pieces_.emplace_back(new uint8_t[piece.size() ? piece.size() : 1]);
        if (!piece.empty()) std::memcpy(pieces_.back().get(), piece.data(), piece.size());
        return pieces_.back().get();
    }
    void NewOutput() {
        const std::size_t n = outSize_();
        outBlock_.reset(new uint8_t[n]);
        KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(n), outBlock_.get());
    }

    std::function<std::size_t()> outSize_;
    std::vector<std::unique_ptr<uint8_t[]>> pieces_;
    std::unique_ptr<uint8_t[]> outBlock_;
};

// ---------------------------------------------------------------------------
// InitInputData in mid-stream: the previous code is not in the new table.

// The demonstrating pieces: the first (clear, the roots 0 to 13, then the
// entry 265) ends on a code boundary with 271 entries and the previous code
// 265; InitInputData then empties the table, and the second piece begins
// with 258, which would add an entry with the stale 265 as its prefix and
// goes on to build a prefix cycle.
const Bytes kStalePiece1 = {0x80, 0x00, 0x00, 0x20, 0x20, 0x18, 0x10, 0x0a, 0x06,
                            0x03, 0x82, 0x01, 0x20, 0xa0, 0x58, 0x30, 0x1b, 0x09};
const Bytes kStalePiece2 = {0x81, 0x00, 0x40, 0x40, 0x30, 0x20, 0x16, 0x04, 0x07, 0x84, 0xc0, 0x40};

struct LayoutCase {
    const char *name;
    Session::Setup setup;
};

const LayoutCase kTiffLayouts[] = {
    {"mode2", {LZW_MODE_TIFF, 8, 1, 0}},
    {"mode3_gray", {LZW_MODE_TIFF_PREDICTOR, 8, 1, 0}},
    {"mode3_rgb_row5", {LZW_MODE_TIFF_PREDICTOR, 8, 3, 5}},
    {"mode3_1bit_row13", {LZW_MODE_TIFF_PREDICTOR, 1, 1, 13}},
};

// What a layout delivers for the decoded bytes `plain`.
Bytes Delivered(const Session::Setup &s, const Bytes &plain) {
    if (s.mode == LZW_MODE_TIFF) return plain;
    return ReferenceUndo(plain, s.bitsPerSample * s.samplesPerPixel, s.rowPixels);
}

TEST(StalePreviousCode, DemonstratingPiecesWindDownAfterDeliveringThePiece) {
    const ReferenceDecoded first = ReferenceTiffDecode(kStalePiece1);
    ASSERT_EQ(first.end, ReferenceDecoded::kRanOut);
    ASSERT_EQ(first.out, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 7, 8}));
    for (const LayoutCase &l : kTiffLayouts) {
        for (std::size_t outSize : {std::size_t{65535}, std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
            SCOPED_TRACE(std::string(l.name) + ", output " + std::to_string(outSize));
            Session s(l.setup, [outSize] { return outSize; });
            s.Lend(kStalePiece1);
            ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
            EXPECT_EQ(s.r.prevCode, 265);
            EXPECT_EQ(s.r.nextCode, 272);
            s.Lend(kStalePiece2);
            EXPECT_EQ(s.r.nextCode, 258);
            EXPECT_EQ(s.Run(), LZW_ERR_CODE);
            EXPECT_EQ(s.r.state, DEC_DONE);
            EXPECT_EQ(s.out, Delivered(l.setup, first.out));
            EXPECT_EQ(s.Call(), LZW_END_OF_DATA);
            EXPECT_EQ(s.r.state, DEC_DONE);
        }
    }
}

// The first code of the piece lent in mid-stream decides: a code that
// needs the stale previous code as a prefix (a root, a defined entry, the
// next free code) is invalid; a clear code or the end code needs no prefix,
// and a previous code that is a root is still in the new table. Each first
// piece is eight 9-bit codes, so it ends on a byte boundary.
TEST(StalePreviousCode, FirstCodeOfTheNewPiece) {
    struct Case {
        const char *name;
        std::vector<int> piece1, piece2;  // 9-bit codes
        int32_t result;
        Bytes more;  // the bytes of piece 2 that are delivered
    };
    // a b ab c d abc da: the previous code is the entry 262.
    const std::vector<int> entryLast{256, 97, 98, 258, 99, 100, 260, 262};
    const std::vector<int> rootLast{256, 97, 98, 99, 100, 101, 102, 103};
    const Case cases[] = {
        {"next free code", entryLast, {258, 257}, LZW_ERR_CODE, {}},
        {"root", entryLast, {99, 257}, LZW_ERR_CODE, {}},
        {"beyond the table", entryLast, {300, 257}, LZW_ERR_CODE, {}},
        {"clear code", entryLast, {256, 99, 100, 258, 257}, LZW_END_OF_DATA, {99, 100, 99, 100}},
        {"end code", entryLast, {257}, LZW_END_OF_DATA, {}},
        // Entry 258 becomes (103, 'h'): "gh".
        {"root as previous code", rootLast, {104, 258, 257}, LZW_END_OF_DATA, {104, 103, 104}},
    };
    for (const Case &c : cases) {
        std::vector<WidthCode> w1, w2;
        for (int code : c.piece1) w1.push_back({code, 9});
        for (int code : c.piece2) w2.push_back({code, 9});
        const Bytes p1 = PackMsb(w1), p2 = PackMsb(w2);
        ASSERT_EQ(p1.size(), 9u);
        const ReferenceDecoded first = ReferenceTiffDecode(p1);
        ASSERT_EQ(first.end, ReferenceDecoded::kRanOut);
        Bytes plain = first.out;
        plain.insert(plain.end(), c.more.begin(), c.more.end());
        for (const LayoutCase &l : kTiffLayouts) {
            SCOPED_TRACE(std::string(c.name) + ", " + l.name);
            Session s(l.setup);
            s.Lend(p1);
            ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
            ASSERT_EQ(s.r.bitCount, 8);
            s.Lend(p2);
            EXPECT_EQ(s.Run(), c.result);
            EXPECT_EQ(s.r.state, DEC_DONE);
            EXPECT_EQ(s.out, Delivered(l.setup, plain));
        }
    }
}

// The same in GIF order at every depth: a first piece (clear codes, then
// the roots 1, 0, 1 and the first entry) that ends on a byte boundary with
// the previous code an entry, then InitInputData with a piece whose first
// code is the first entry again, which would take the stale previous code
// as its prefix.
TEST(StalePreviousCode, GifOrderEveryDepth) {
    for (uint32_t bits : {8u, 4u, 2u, 1u}) {
        SCOPED_TRACE("GIF order, " + std::to_string(bits) + " bits");
        const GifCodeSpace cs(bits);
        std::vector<int> codes1;
        Bytes piece1;
        for (int clears = 1; clears <= 8; ++clears) {
            codes1.assign(static_cast<std::size_t>(clears), cs.clear);
            codes1.insert(codes1.end(), {1, 0, 1, cs.firstEntry});
            LsbWriter w;
            GifDecoderView v(bits);
            for (int c : codes1) {
                w.Put(c, v.Width());
                v.Saw(c);
            }
            if (w.Bits() % 8 == 0) {
                piece1 = w.Finish();
                break;
            }
        }
        ASSERT_FALSE(piece1.empty());
        GifEnd end{};
        const Bytes want = GifReferenceOutput(bits, 0, piece1, &end);
        ASSERT_EQ(end, GifEnd::kRanOut);
        for (std::size_t outSize : {std::size_t{65535}, std::size_t{1}}) {
            Session s({LZW_MODE_GIF, bits, 1, 0}, [outSize] { return outSize; });
            s.Lend(piece1);
            ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
            ASSERT_EQ(s.r.prevCode, cs.firstEntry);
            ASSERT_EQ(s.r.bitCount, 8);
            s.Lend(PackGifCodes(bits, {cs.firstEntry, cs.eoi}));
            EXPECT_EQ(s.Run(), LZW_ERR_CODE);
            EXPECT_EQ(s.r.state, DEC_DONE);
            EXPECT_EQ(s.out, want);
        }
    }
}

// ---------------------------------------------------------------------------
// InitInputData in the middle of a code begun at a wider width.

// Roots after a clear code until the codes are `width` bits wide, and some
// codes more at that width.
Bytes RootsUpToWidth(int width, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> codes{256};
    const int roots = (1 << (width - 1)) - 258 + 40;
    for (int i = 0; i < roots; ++i) codes.push_back(static_cast<int>(rng() % 256));
    codes.push_back(257);
    return TiffCodes(codes);
}

// The first cut of `stream` after which the decoder waits inside a code
// with at least `minBits` bits of it read, at the given width.
std::size_t CutInsideAWideCode(const Session::Setup &setup, const Bytes &stream, int width, int minBits) {
    for (std::size_t cut = stream.size() / 2; cut + 1 < stream.size(); ++cut) {
        Session s(setup);
        s.Lend(Slice(stream, 0, cut));
        if (s.Run() != LZW_NEED_INPUT) continue;
        if (s.r.state == DEC_MID_CODE && s.r.codeWidth == width && s.r.pendingBits >= minBits) return cut;
    }
    return 0;
}

TEST(PendingCodeTooWide, TiffOrderContinuedReadTakesNoInputAndWindsDown) {
    for (int width : {10, 11, 12}) {
        const Bytes stream = RootsUpToWidth(width, static_cast<uint32_t>(width));
        for (const LayoutCase &l : kTiffLayouts) {
            SCOPED_TRACE(std::string(l.name) + ", codes of " + std::to_string(width) + " bits");
            const std::size_t cut = CutInsideAWideCode(l.setup, stream, width, 9);
            ASSERT_NE(cut, 0u);
            const Bytes piece1 = Slice(stream, 0, cut);
            const ReferenceDecoded before = ReferenceTiffDecode(piece1);
            ASSERT_EQ(before.end, ReferenceDecoded::kRanOut);

            Session s(l.setup);
            s.Lend(piece1);
            ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
            const int32_t pendingCode = s.r.pendingCode, pendingBits = s.r.pendingBits;
            ASSERT_GE(pendingBits, 9);
            s.Lend(Slice(stream, cut, stream.size()));
            ASSERT_EQ(s.r.codeWidth, 9);
            const uint8_t *const pieceStart = s.r.inStart;
            const uint16_t pieceLeft = s.r.inLeft;

            const int32_t res = s.Call();
            // Mode 2 delivered everything before its return for input, so
            // the invalid code is refused at once; mode 3 first delivers
            // what it kept staged.
            EXPECT_EQ(res, l.setup.mode == LZW_MODE_TIFF ? LZW_ERR_CODE : LZW_OUTPUT_FULL);
            EXPECT_EQ(s.r.inNext, pieceStart) << "the continued read took input";
            EXPECT_EQ(s.r.inLeft, pieceLeft);
            EXPECT_EQ(s.r.bitCount, 8);
            EXPECT_EQ(s.r.pendingCode, pendingCode);
            EXPECT_EQ(s.r.pendingBits, pendingBits);
            if (res == LZW_OUTPUT_FULL) {
                EXPECT_EQ(s.Run(), LZW_ERR_CODE);
            }
            EXPECT_EQ(s.r.state, DEC_DONE);
            EXPECT_EQ(s.r.inNext, pieceStart);
            EXPECT_EQ(s.out, Delivered(l.setup, before.out));
        }
    }
}

// The same in GIF order: at 8 bits after the width grew, and, through a
// change of depth before InitInputData, inside the stream's first code
// (refused at once) and inside the first code after a clear code.
TEST(PendingCodeTooWide, GifOrder) {
    // 8 bits, codes of 10 to 12 bits.
    for (int width : {10, 11, 12}) {
        SCOPED_TRACE("GIF order, 8 bits, codes of " + std::to_string(width) + " bits");
        const Session::Setup setup{LZW_MODE_GIF, 8, 1, 0};
        // Leading clear codes move the codes of the wider width to other bit
        // positions, until one of them begins in the last bit of a byte.
        Bytes stream;
        std::size_t cut = 0;
        for (int clears = 1; clears <= 8 && cut == 0; ++clears) {
            std::mt19937 rng(static_cast<uint32_t>(width));
            std::vector<int> codes(static_cast<std::size_t>(clears), 256);
            for (int i = 0; i < (1 << (width - 1)) - 258 + 40; ++i) codes.push_back(static_cast<int>(rng() % 256));
            codes.push_back(257);
            stream = PackGifCodes(8, codes);
            cut = CutInsideAWideCode(setup, stream, width, 9);
        }
        ASSERT_NE(cut, 0u);
        const Bytes piece1 = Slice(stream, 0, cut);
        const Bytes want = GifReferenceOutput(8, 0, piece1);

        Session s(setup);
        s.Lend(piece1);
        ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
        const int32_t pendingCode = s.r.pendingCode, pendingBits = s.r.pendingBits;
        s.Lend(Slice(stream, cut, stream.size()));
        const uint8_t *const pieceStart = s.r.inStart;
        const int32_t res = s.Call();
        EXPECT_EQ(res, LZW_OUTPUT_FULL);  // the staged bytes go out first
        EXPECT_EQ(s.r.inNext, pieceStart);
        EXPECT_EQ(s.r.bitCount, 8);
        EXPECT_EQ(s.r.pendingCode, pendingCode);
        EXPECT_EQ(s.r.pendingBits, pendingBits);
        if (res == LZW_OUTPUT_FULL) {
            EXPECT_EQ(s.Run(), LZW_ERR_CODE);
        }
        EXPECT_EQ(s.r.state, DEC_DONE);
        EXPECT_EQ(s.out, want);
    }

    // Inside the stream's first code: 00 83 08 ... (clear at 9 bits) cut
    // after one byte leaves 8 bits of it; at 4 bits per sample the codes are
    // 5 bits wide.
    {
        SCOPED_TRACE("GIF order, inside the first code");
        Session s({LZW_MODE_GIF, 8, 1, 0});
        s.Lend({0x00});
        ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
        ASSERT_EQ(s.r.state, DEC_MID_CLEAR);
        ASSERT_EQ(s.r.pendingBits, 8);
        ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&s.r, 4), LZW_OK);
        s.Lend({0x83, 0x08, 0x11, 0x48, 0x30, 0x20});
        ASSERT_EQ(s.r.codeWidth, 5);
        const uint8_t *const pieceStart = s.r.inStart;
        EXPECT_EQ(s.Call(), LZW_ERR_CODE);
        EXPECT_EQ(s.r.state, DEC_DONE);
        EXPECT_EQ(s.r.inNext, pieceStart);
        EXPECT_EQ(s.r.bitCount, 8);
        EXPECT_EQ(s.r.pendingCode, 0);
        EXPECT_EQ(s.r.pendingBits, 8);
        EXPECT_TRUE(s.out.empty());
    }

    // Inside the first code after a clear code: clear (9 bits), then 8 bits
    // of the next code; at 2 bits per sample the codes are 3 bits wide.
    {
        SCOPED_TRACE("GIF order, inside the first code after a clear code");
        Session s({LZW_MODE_GIF, 8, 1, 0});
        const Bytes stream = PackGifCodes(8, {256, 256, 65, 257});  // 9 + 9 + 9 + 9 bits
        s.Lend(Slice(stream, 0, 3));  // 24 bits: two clear codes and 6 bits
        ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
        ASSERT_EQ(s.r.state, DEC_MID_FIRST);
        const int32_t pendingCode = s.r.pendingCode, pendingBits = s.r.pendingBits;
        ASSERT_EQ(pendingBits, 6);
        ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&s.r, 2), LZW_OK);
        s.Lend(Slice(stream, 3, stream.size()));
        ASSERT_EQ(s.r.codeWidth, 3);
        const uint8_t *const pieceStart = s.r.inStart;
        EXPECT_EQ(s.Run(), LZW_ERR_CODE);
        EXPECT_EQ(s.r.state, DEC_DONE);
        EXPECT_EQ(s.r.inNext, pieceStart);
        EXPECT_EQ(s.r.bitCount, 8);
        EXPECT_EQ(s.r.pendingCode, pendingCode);
        EXPECT_EQ(s.r.pendingBits, pendingBits);
        EXPECT_TRUE(s.out.empty());
    }
}

// ---------------------------------------------------------------------------
// Packed rows whose bit position and pixel count do not belong together.
// A restart keeps both, and a restart at another depth reads the bit
// position (the shift of the last pixel placed) in the new depth's pixels:
// a 1-bit stream stopped four pixels into a row leaves position 4 and count
// 4, which at 4 bits is one pixel placed in a row of four. A position
// written directly (a sample count, as in mode 3) does the same to a fresh
// row. The row then ends where its count says, inside a byte or not, and
// every pixel lands where placing the pixels one by one puts it.

// Pixels in runs of about `meanRun`, so that long strings repeat across
// rows.
std::vector<uint8_t> PixelRuns(std::size_t n, uint32_t bits, uint32_t meanRun, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(n);
    uint8_t v = 0;
    for (auto &p : px) {
        if (rng() % meanRun == 0) v = static_cast<uint8_t>(rng() % (1u << bits));
        p = v;
    }
    return px;
}

TEST(PackedRowState, RowsThatBeganInsideAByteDecodeAsPlacedOneByOne) {
    struct Case {
        const char *name;
        uint32_t bits;
        bool restart;          // after a 1-bit stream cut four pixels into a row of 16
        uint32_t position;     // otherwise written into samplesPerPixel after Init
        uint16_t rowPixels;
    };
    const Case cases[] = {
        {"restart at 4 bits", 4, true, 0, 37},
        {"restart at 4 bits, even rows", 4, true, 0, 640},
        {"restart at 2 bits", 2, true, 0, 5},
        {"restart at 2 bits, even rows", 2, true, 0, 1000},
        {"restart at 1 bit (in step)", 1, true, 0, 333},
        {"position 3 at 1 bit", 1, false, 3, 37},
        {"position 1 at 1 bit, even rows", 1, false, 1, 16},
        {"position 3 at 2 bits", 2, false, 3, 333},
        {"position 5 at 4 bits", 4, false, 5, 37},
        {"position 3 at 4 bits (none)", 4, false, 3, 37},
    };
    // The cut-off first stream: a row of 0s, then four 1s (codes of 3 bits
    // that end on a byte boundary).
    const Bytes first = PackGifCodes(1, {4, 4, 4, 4, 4, 0, 6, 7, 8, 9, 0, 1, 12, 1});
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(GifDecodeReference(1, first).pixels, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                         0, 0, 1, 1, 1, 1}));
    for (const Case &c : cases) {
        for (uint32_t meanRun : {20u, 2000u}) {
            const std::vector<uint8_t> px = PixelRuns(60000, c.bits, meanRun, c.rowPixels);
            const Bytes stream = GifEncodeReference(c.bits, px);
            for (std::size_t outSize : {std::size_t{65535}, std::size_t{4097}, std::size_t{100}}) {
                SCOPED_TRACE(std::string(c.name) + ", rows of " + std::to_string(c.rowPixels) + ", runs of " +
                             std::to_string(meanRun) + ", output " + std::to_string(outSize));
                Session s({LZW_MODE_GIF, c.restart ? 1u : c.bits, 1, 16}, [outSize] { return outSize; });
                PackStart start;
                if (c.restart) {
                    s.Lend(first);
                    ASSERT_EQ(s.Run(), LZW_NEED_INPUT);
                    ASSERT_EQ(s.r.samplesPerPixel, 4u);
                    ASSERT_EQ(s.r.pixelCount, 4);
                    ASSERT_EQ(KelLzwDecodeInitNoMalloc(&s.r), LZW_OK);
                    ASSERT_EQ(KelLzwDecodeSetBitsPerSample(&s.r, c.bits), LZW_OK);
                    // The open byte goes on: its four 1s, as many pixels as
                    // position 4 says at the new depth.
                    start = {4, static_cast<int>(4 / c.bits), 0xF0};
                } else {
                    s.r.samplesPerPixel = c.position;
                    const uint32_t at = c.position & (8 - c.bits);
                    start.used = at == 0 ? 0 : static_cast<int>((8 - at) / c.bits);
                }
                s.r.rowPixels = c.rowPixels;
                s.out.clear();
                s.Lend(stream);
                ASSERT_EQ(s.Run(), LZW_END_OF_DATA);
                const Packed want = PackPixelsReference(c.bits, px, c.rowPixels, start);
                ASSERT_EQ(s.out.size(), want.bytes.size());
                std::size_t diff = 0;
                while (diff < want.bytes.size() && s.out[diff] == want.bytes[diff]) ++diff;
                EXPECT_EQ(diff, want.bytes.size()) << "first difference at byte " << diff;
                EXPECT_EQ(s.r.pixelCount, want.pixelCount);
                EXPECT_EQ(s.r.samplesPerPixel, 0u);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Random pieces lent by InitInputData in mid-stream, every mode and depth:
// whatever the pieces hold, every call ends in a defined result, the record
// stays in range, the decoder finishes, and nothing is touched outside the
// buffers (the sanitizer build sees to that).

struct ModeCase {
    uint8_t mode;
    uint32_t bits, samples;
};

const ModeCase kEveryMode[] = {
    {LZW_MODE_TIFF, 8, 1},           {LZW_MODE_TIFF_PREDICTOR, 8, 1}, {LZW_MODE_TIFF_PREDICTOR, 8, 3},
    {LZW_MODE_TIFF_PREDICTOR, 8, 4}, {LZW_MODE_TIFF_PREDICTOR, 1, 1}, {LZW_MODE_TIFF_PREDICTOR, 2, 1},
    {LZW_MODE_TIFF_PREDICTOR, 4, 1}, {LZW_MODE_GIF, 8, 1},            {LZW_MODE_GIF, 4, 1},
    {LZW_MODE_GIF, 2, 1},            {LZW_MODE_GIF, 1, 1},
};

// A stream in the mode's order: mostly valid codes, sometimes pure noise.
Bytes SomeStream(const ModeCase &m, std::mt19937 &rng) {
    const std::size_t n = 200 + rng() % 6000;
    if (rng() % 5 == 0) return RandomBytes(n, static_cast<uint32_t>(rng()));
    if (m.mode != LZW_MODE_GIF) {
        Bytes data = rng() % 2 ? Runs(n, static_cast<uint32_t>(rng())) : PhotoLike(1 + n % 97, 1 + n / 97, 3, 5);
        return EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
    }
    const GifCodeSpace cs(m.bits);
    std::vector<int> codes{cs.clear};
    GifDecoderView v(m.bits);
    v.Saw(cs.clear);
    for (std::size_t i = 0; i < n; ++i) {
        int c;
        if (v.AfterClear()) {
            c = static_cast<int>(rng() % static_cast<unsigned>(cs.clear));
        } else if (rng() % 500 == 0) {
            c = cs.clear;
        } else {
            const int top = std::min(v.NextCode(), 4095);
            c = static_cast<int>(rng() % static_cast<unsigned>(top + 1));
            if (c == cs.clear || c == cs.eoi) c = 0;
        }
        codes.push_back(c);
        v.Saw(c);
    }
    codes.push_back(cs.eoi);
    return PackGifCodes(m.bits, codes);
}

Bytes Mutated(Bytes s, std::mt19937 &rng) {
    const unsigned edits = static_cast<unsigned>(rng() % 5);
    for (unsigned e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0: s[at] = static_cast<uint8_t>(s[at] ^ (1u << (rng() % 8))); break;
        case 1: s[at] = static_cast<uint8_t>(rng()); break;
        case 2: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
        }
    }
    return s;
}

TEST(MidStreamInitInputData, RandomPiecesInEveryModeEndDefined) {
    std::mt19937 rng(6006);
    int lentMidCode = 0, lentBetweenCodes = 0;
    for (const ModeCase &m : kEveryMode) {
        for (int i = 0; i < 40; ++i) {
            const std::string label = "mode " + std::to_string(int{m.mode}) + " bits " + std::to_string(m.bits) +
                                      "x" + std::to_string(m.samples) + " #" + std::to_string(i);
            SCOPED_TRACE(label);
            const Bytes stream = SomeStream(m, rng);
            Session::Setup setup{m.mode, m.bits, m.samples, static_cast<uint16_t>(rng() % 3 ? rng() % 700 : 0)};
            const bool tinyOut = rng() % 3 == 0;
            const uint32_t outSeed = static_cast<uint32_t>(rng());
            auto outRng = std::make_shared<std::mt19937>(outSeed);
            try {
                Session s(setup, [tinyOut, outRng] {
                    return tinyOut ? 1 + (*outRng)() % 7 : 1 + (*outRng)() % 9000;
                });
                // Up to four pieces, each lent by InitInputData or by the
                // fields, cut from the stream, mutated, or from another one.
                std::size_t pos = 0, lent = 0;
                int32_t res = LZW_NEED_INPUT;
                for (int piece = 0; piece < 4 && res == LZW_NEED_INPUT; ++piece) {
                    std::size_t n = 1 + rng() % (stream.size() / 2 + 1);
                    if (pos + n > stream.size()) n = stream.size() - pos;
                    Bytes p = Slice(stream, pos, pos + n);
                    pos += n;
                    if (piece > 0 && rng() % 2) p = Mutated(p, rng);
                    if (piece > 0 && rng() % 4 == 0) p = RandomBytes(rng() % 300, static_cast<uint32_t>(rng()));
                    lent += p.size();
                    if (piece == 0 || rng() % 4 != 0) {
                        if (piece > 0) {
                            // A return for input leaves the code in hand
                            // partly read, or not begun.
                            (s.r.pendingBits > 0 ? lentMidCode : lentBetweenCodes)++;
                        }
                        ASSERT_EQ(s.Lend(p), LZW_OK);
                    } else {
                        s.Continue(p);
                    }
                    for (int call = 0;; ++call) {
                        if (call > 100000) throw std::runtime_error("no end of LZW_OUTPUT_FULL");
                        res = s.Call();
                        ASSERT_TRUE(KnownWorkResult(res)) << res;
                        if (res != LZW_OUTPUT_FULL) break;
                    }
                    if (res == LZW_NEED_INPUT) {
                        ASSERT_EQ(s.r.inLeft, 0) << "LZW_NEED_INPUT with input left";
                        ASSERT_NE(s.r.state, DEC_DONE);
                    }
                }
                if (res == LZW_NEED_INPUT) {
                    ASSERT_EQ(s.Flush(), LZW_OK);
                } else {
                    ASSERT_TRUE(res == LZW_END_OF_DATA || res == LZW_ERR_CODE) << res;
                    ASSERT_EQ(s.r.state, DEC_DONE);
                    ASSERT_EQ(s.Call(), LZW_END_OF_DATA);
                }
                ASSERT_LE(s.out.size(), 4096 * (lent * 8 / 3 + 8)) << "more output than the input holds";
            } catch (const std::exception &e) {
                FAIL() << label << ": " << e.what();
            }
            if (HasFailure()) return;
        }
    }
    // The point of the test: pieces lent inside codes and between them.
    EXPECT_GT(lentMidCode, 20);
    EXPECT_GT(lentBetweenCodes, 20);
}

// ---------------------------------------------------------------------------
// A flush in mid-stream only delivers early: decoding goes on after it
// exactly as without it (after LZW_OUTPUT_FULL, LZW_NEED_INPUT, in every
// state a call leaves), except where the flush completed a partly filled
// packed byte, whose padded places were the stream's next pixels: then
// KelLzwDecode refuses the stream, changing nothing.

struct FlushLayout {
    const char *name;
    Session::Setup setup;
};

const FlushLayout kFlushLayouts[] = {
    {"mode2", {LZW_MODE_TIFF, 8, 1, 0}},
    {"mode3_gray_row40", {LZW_MODE_TIFF_PREDICTOR, 8, 1, 40}},
    {"mode3_1bit_row13", {LZW_MODE_TIFF_PREDICTOR, 1, 1, 13}},
    {"gif8", {LZW_MODE_GIF, 8, 1, 0}},
    {"gif4", {LZW_MODE_GIF, 4, 1, 0}},
    {"gif2_row7", {LZW_MODE_GIF, 2, 1, 7}},
    {"gif1_row13", {LZW_MODE_GIF, 1, 1, 13}},
};

bool PackedLayout(const Session::Setup &s) { return s.mode == LZW_MODE_GIF && s.bitsPerSample < 8; }

// A stream of the layout that decodes to a little more than the staging
// threshold, and what the layout delivers for it.
void FlushStream(const Session::Setup &s, Bytes &stream, Bytes &want) {
    if (s.mode == LZW_MODE_GIF) {
        std::vector<uint8_t> px = PixelRuns(4400 * 8 / s.bitsPerSample, s.bitsPerSample,
                                            s.bitsPerSample == 1 ? 32 : 16, s.bitsPerSample);
        if (s.bitsPerSample == 1)
            for (auto &p : px) p &= 1;
        stream = GifEncodeReference(s.bitsPerSample, px);
        want = PackPixelsReference(s.bitsPerSample, px, s.rowPixels).bytes;
        return;
    }
    const std::vector<uint8_t> plain = PixelRuns(4400, 8, 16, 8);
    stream = EncodeStream(LZW_MODE_TIFF, plain, Cuts::Whole(), 65535);
    want = Delivered(s, plain);
}

// Decode `stream` lent in two pieces (cut at `cut`), flushing after every
// KelLzwDecode that leaves no packed byte partly filled, and after the
// `padAt`-th one that does (counted from 0; -1: never). Returns the last
// result, or DEC_FLUSHED when a flush padded a byte (whose last pixel's
// position goes to `paddedAt`) and KelLzwDecode then refused the stream.
int32_t DecodeWithFlushes(Session &s, const Bytes &stream, std::size_t cut, int padAt, uint32_t &paddedAt) {
    s.Lend(Slice(stream, 0, cut));
    bool second = false;
    int partial = 0;
    for (int call = 0; call < 1000000; ++call) {
        const int32_t res = s.Call();
        if (res == LZW_END_OF_DATA || res == LZW_ERR_CODE) return res;
        const bool packedPartial = PackedLayout({s.r.mode, s.r.bitsPerSample, 1, 0}) && s.r.samplesPerPixel != 0;
        if (!packedPartial || partial++ == padAt) {
            paddedAt = packedPartial ? s.r.samplesPerPixel : 0;
            if (s.Flush() != LZW_OK) throw std::runtime_error("flush");
            if (packedPartial) {
                if (s.r.state != DEC_FLUSHED) throw std::runtime_error("a padding flush left the stream open");
                const KelLzwRecord was = s.r;
                for (int again = 0; again < 2; ++again) {
                    if (KelLzwDecode(&s.r) != LZW_ERR_CODE) throw std::runtime_error("decoding went on after padding");
                    if (!SameRecord(s.r, was)) throw std::runtime_error("the refused call changed the record");
                }
                return DEC_FLUSHED;
            }
        }
        if (res == LZW_NEED_INPUT) {
            if (second) return res;
            s.Continue(Slice(stream, cut, stream.size()));
            second = true;
        }
    }
    throw std::runtime_error("no end");
}

TEST(FlushInMidStream, DecodingGoesOnExactlyAtEveryCut) {
    for (const FlushLayout &l : kFlushLayouts) {
        Bytes stream, want;
        FlushStream(l.setup, stream, want);
        ASSERT_GT(want.size(), 4096u);
        ASSERT_LT(stream.size(), 1500u);
        struct Run {
            std::size_t cut, outSize;
        };
        std::vector<Run> runs;
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) runs.push_back({cut, 700});
        for (std::size_t outSize : {std::size_t{1}, std::size_t{3}, std::size_t{4097}}) runs.push_back({stream.size(), outSize});
        for (const Run &run : runs) {
            SCOPED_TRACE(std::string(l.name) + ", cut at " + std::to_string(run.cut) + ", output " +
                         std::to_string(run.outSize));
            try {
                Session s(l.setup, [&run] { return run.outSize; });
                uint32_t padded = 0;
                EXPECT_EQ(DecodeWithFlushes(s, stream, run.cut, -1, padded), LZW_END_OF_DATA);
                EXPECT_TRUE(s.out == want) << s.out.size() << " of " << want.size() << " bytes";
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
            if (HasFailure()) return;
        }
    }
}

TEST(FlushInMidStream, PaddingAPackedByteEndsTheStream) {
    for (const FlushLayout &l : kFlushLayouts) {
        if (!PackedLayout(l.setup)) continue;
        Bytes stream, want;
        FlushStream(l.setup, stream, want);
        int padded = 0;
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            for (int padAt : {0, 3}) {
                SCOPED_TRACE(std::string(l.name) + ", cut at " + std::to_string(cut) + ", padded at the partly filled "
                             "byte " + std::to_string(padAt));
                try {
                    Session s(l.setup, [] { return std::size_t{700}; });
                    uint32_t position = 0;
                    if (DecodeWithFlushes(s, stream, cut, padAt, position) != DEC_FLUSHED) continue;
                    ++padded;
                    // Everything up to the padded byte, and its pixels.
                    ASSERT_FALSE(s.out.empty());
                    ASSERT_LE(s.out.size(), want.size());
                    const std::size_t n = s.out.size();
                    EXPECT_TRUE(std::equal(s.out.begin(), s.out.end() - 1, want.begin()));
                    EXPECT_EQ(s.out[n - 1], want[n - 1] & (0xFF << position) & 0xFF);
                } catch (const std::exception &e) {
                    FAIL() << e.what();
                }
                if (HasFailure()) return;
            }
        }
        EXPECT_GT(padded, 100) << l.name;
    }
}

// ---------------------------------------------------------------------------
// Nothing runs on a released block.

struct AfterDoneCase {
    const char *name;
    bool encoder;
    uint8_t mode;
    // What the caller does before the call that must be refused (may change
    // the record, like a restart), and the call itself.
    std::function<void(KelLzwRecord *)> before;
    std::function<int32_t(KelLzwRecord *)> call;
    int32_t want;
};

// A context that did some work and was then ended by Done: a decoder in the
// middle of a stream with bytes staged (or finished, when `finished`), an
// encoder after a completed KelLzwEncodeDone.
KelLzwRecord EndedContext(bool encoder, uint8_t mode, bool finished, Bytes &out, Bytes &in) {
    KelLzwRecord r = ZeroRecord();
    in = Runs(5000, 3);
    out.assign(65535, 0);
    if (encoder) {
        EXPECT_EQ(KelLzwEncodeInit(&r, mode), LZW_OK);
        if (mode == LZW_MODE_GIF) {
            EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, 8), LZW_OK);
        }
        KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(in.size()), in.data());
        KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
        EXPECT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
        EXPECT_EQ(KelLzwEncodeDone(&r), LZW_OK);
        EXPECT_EQ(r.prefix, nullptr);
        return r;
    }
    const Bytes stream = mode == LZW_MODE_GIF ? PackGifCodes(8, {256, 1, 2, 258, 3, 257})
                                              : TiffCodes({256, 1, 2, 258, 3, 257});
    in = finished ? stream : Slice(stream, 0, stream.size() - 2);
    EXPECT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
    KelLzwDecodeSetBitsPerSample(&r, 8);
    KelLzwDecodeSetSamplesPerPixel(&r, 1);
    KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(in.size()), in.data());
    KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
    EXPECT_EQ(KelLzwDecode(&r), finished ? LZW_END_OF_DATA : LZW_NEED_INPUT);
    EXPECT_EQ(r.state, finished ? DEC_DONE : DEC_MID_CODE);
    EXPECT_EQ(KelLzwDecodeDone(&r), LZW_OK);
    EXPECT_EQ(r.prefix, nullptr);
    return r;
}

TEST(AfterDone, CallsThatWouldTouchTheBlockAreRefusedAndChangeNothing) {
    const auto nothing = [](KelLzwRecord *) {};
    const auto encRestart = [](KelLzwRecord *r) { EXPECT_EQ(KelLzwEncodeInitNoMalloc(r), LZW_OK); };
    const auto decRestart = [](KelLzwRecord *r) { EXPECT_EQ(KelLzwDecodeInitNoMalloc(r), LZW_OK); };
    std::vector<AfterDoneCase> cases;
    for (uint8_t mode : {uint8_t{LZW_MODE_GIF}, uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        cases.push_back({"KelLzwEncode", true, mode, nothing, KelLzwEncode, LZW_ERR_CODE});
        cases.push_back({"KelLzwEncodeInitNoMalloc, KelLzwEncode", true, mode, encRestart, KelLzwEncode, LZW_ERR_CODE});
        cases.push_back({"KelLzwEncodeFlush", true, mode, nothing, KelLzwEncodeFlush, LZW_ERR_CODE});
        cases.push_back({"KelLzwEncodeDone", true, mode, nothing, KelLzwEncodeDone, LZW_OK});
        cases.push_back({"KelLzwDecode", false, mode, nothing, KelLzwDecode, LZW_ERR_CODE});
        cases.push_back({"KelLzwDecodeInitNoMalloc, KelLzwDecode", false, mode, decRestart, KelLzwDecode, LZW_ERR_CODE});
        cases.push_back({"KelLzwDecodeFlush", false, mode, nothing, KelLzwDecodeFlush, LZW_ERR_CODE});
        cases.push_back({"KelLzwDecodeDone", false, mode, nothing, KelLzwDecodeDone, LZW_OK});
    }
    cases.push_back({"mode 1 KelLzwDecodeSetBitsPerSample", false, LZW_MODE_GIF, nothing,
                     [](KelLzwRecord *r) { return KelLzwDecodeSetBitsPerSample(r, 4); }, LZW_ERR_CODE});
    cases.push_back({"mode 1 KelLzwEncodeSetBitsPerSample", true, LZW_MODE_GIF, nothing,
                     [](KelLzwRecord *r) { return KelLzwEncodeSetBitsPerSample(r, 4); }, LZW_ERR_CODE});
    for (const AfterDoneCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after Done, mode " + std::to_string(int{c.mode}));
        Bytes out, in;
        KelLzwRecord r = EndedContext(c.encoder, c.mode, false, out, in);
        c.before(&r);
        const KelLzwRecord was = r;
        const Bytes outWas = out;
        EXPECT_EQ(c.call(&r), c.want);
        EXPECT_TRUE(SameRecord(r, was)) << "the record changed";
        EXPECT_EQ(out, outWas) << "the output changed";
        // And once more: still refused, still nothing.
        EXPECT_EQ(c.call(&r), c.want);
        EXPECT_TRUE(SameRecord(r, was));
    }
}

// A flush of a finished decoder touches nothing and still answers LZW_OK,
// with or without its block.
TEST(AfterDone, FlushOfAFinishedDecoderIsStillOk) {
    for (uint8_t mode : {uint8_t{LZW_MODE_GIF}, uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        SCOPED_TRACE(int{mode});
        Bytes out, in;
        KelLzwRecord r = EndedContext(false, mode, true, out, in);
        const KelLzwRecord was = r;
        EXPECT_EQ(KelLzwDecodeFlush(&r), LZW_OK);
        EXPECT_TRUE(SameRecord(r, was));
    }
}

// ---------------------------------------------------------------------------
// KelLzwEncode on a record that cannot go on: a decoder's block (no child
// lists to search), or a string matched so far that the table no longer
// holds (InitInputData or SetBitsPerSample between two calls of a stream
// empty the table under it). Refused, nothing changed; a restart encodes
// again.

// A whole stream from a fresh context: the bytes a restart must give.
Bytes EncodeWhole(uint8_t mode, uint32_t bits, const Bytes &data) {
    KelLzwRecord r = ZeroRecord();
    EXPECT_EQ(KelLzwEncodeInit(&r, mode), LZW_OK);
    if (mode == LZW_MODE_GIF) {
        EXPECT_EQ(KelLzwEncodeSetBitsPerSample(&r, bits), LZW_OK);
    }
    Bytes out(65535);
    KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(data.size()), data.data());
    KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
    EXPECT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
    EXPECT_EQ(KelLzwEncodeDone(&r), LZW_OK);
    return Bytes(r.outStart, r.outNext);
}

TEST(EncodeRefused, DecoderBlock) {
    for (uint8_t mode : {uint8_t{LZW_MODE_GIF}, uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}}) {
        for (bool restart : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(int{mode}) + (restart ? ", KelLzwEncodeInitNoMalloc" : ""));
            KelLzwRecord r = ZeroRecord();
            ASSERT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
            if (restart) {
                ASSERT_EQ(KelLzwEncodeInitNoMalloc(&r), LZW_OK);
            }
            const Bytes in = Runs(3000, 4);
            Bytes out(65535, 0xA5);
            KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(in.size()), in.data());
            KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            const KelLzwRecord was = r;
            EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE);
            EXPECT_TRUE(SameRecord(r, was)) << "the record changed";
            EXPECT_EQ(out, Bytes(65535, 0xA5)) << "the output changed";
            KelLzwDecodeDone(&r);
        }
    }
}

TEST(EncodeRefused, StringMatchedSoFarNotInTheTable) {
    struct Case {
        const char *name;
        uint8_t mode;
        uint32_t bits;
        Bytes first;  // the first piece, encoded before the mistake
        // The mistake, with the second piece of the stream.
        std::function<void(KelLzwRecord *, const Bytes &)> mistake;
    };
    const auto lendAgain = [](KelLzwRecord *r, const Bytes &p) {
        EXPECT_EQ(KelLzwEncodeInitInputData(r, static_cast<uint32_t>(p.size()), p.data()), LZW_OK);
    };
    const auto depth = [](uint32_t bits) {
        return [bits](KelLzwRecord *r, const Bytes &p) {
            EXPECT_EQ(KelLzwEncodeSetBitsPerSample(r, bits), LZW_OK);
            r->inStart = r->inNext = p.data();
            r->inEnd = p.data() + p.size();
            r->inLeft = static_cast<uint16_t>(p.size());
        };
    };
    const Bytes runs = Runs(2000, 8);
    std::vector<Case> cases;
    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_TIFF_PREDICTOR}})
        cases.push_back({"InitInputData in mid-stream", mode, 8, runs, lendAgain});
    for (uint32_t bits : {8u, 4u, 2u, 1u}) {
        cases.push_back({"InitInputData in mid-stream", LZW_MODE_GIF, bits, runs, lendAgain});
        cases.push_back({"SetBitsPerSample (the same) in mid-stream", LZW_MODE_GIF, bits, runs, depth(bits)});
        cases.push_back({"SetBitsPerSample (another) in mid-stream", LZW_MODE_GIF, bits, runs, depth(bits == 4 ? 2 : 4)});
    }
    // The root 4 matched last becomes the clear code of 2-bit samples.
    cases.push_back({"the string matched so far becomes the clear code", LZW_MODE_GIF, 8, {1, 2, 3, 4}, depth(2)});
    cases.push_back({"... or the end code", LZW_MODE_GIF, 8, {1, 2, 3, 5}, depth(2)});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(int{c.mode}) + ", " + std::to_string(c.bits) +
                     " bits");
        KelLzwRecord r = ZeroRecord();
        ASSERT_EQ(KelLzwEncodeInit(&r, c.mode), LZW_OK);
        if (c.mode == LZW_MODE_GIF) {
            ASSERT_EQ(KelLzwEncodeSetBitsPerSample(&r, c.bits), LZW_OK);
        }
        std::unique_ptr<uint8_t[]> first(new uint8_t[c.first.size()]);
        std::memcpy(first.get(), c.first.data(), c.first.size());
        Bytes out(65535);
        KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(c.first.size()), first.get());
        KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
        ASSERT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
        ASSERT_NE(r.prevCode, LZW_NO_CODE);
        const Bytes second = Runs(3000, 9);
        c.mistake(&r, second);
        ASSERT_TRUE(r.prevCode >= r.nextCode || r.prevCode == r.clearCode || r.prevCode == r.eoiCode)
            << "the previous code " << r.prevCode << " is in the table";
        const KelLzwRecord was = r;
        const Bytes outWas = out;
        EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE);
        EXPECT_TRUE(SameRecord(r, was)) << "the record changed";
        EXPECT_EQ(out, outWas) << "the output changed";
        EXPECT_EQ(KelLzwEncode(&r), LZW_ERR_CODE);
        EXPECT_TRUE(SameRecord(r, was));
        // The caller restarts the stream.
        ASSERT_EQ(KelLzwEncodeInitNoMalloc(&r), LZW_OK);
        KelLzwEncodeInitInputData(&r, static_cast<uint32_t>(second.size()), second.data());
        KelLzwEncodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
        EXPECT_EQ(KelLzwEncode(&r), LZW_NEED_INPUT);
        ASSERT_EQ(KelLzwEncodeDone(&r), LZW_OK);
        EXPECT_EQ(Bytes(r.outStart, r.outNext), EncodeWhole(c.mode, r.bitsPerSample, second));
    }
}

// ---------------------------------------------------------------------------
// Mode-3 rows the 16-bit row counter cannot span are refused.

struct RowLimitCase {
    uint32_t bits, samples;
    uint16_t limit;
};

const RowLimitCase kRowLimits[] = {
    {1, 1, 65528}, {2, 1, 65532}, {4, 1, 65534}, {8, 1, 65535}, {8, 3, 21845}, {8, 4, 16383},
    // The product decides, not its split.
    {1, 3, 65535}, {4, 2, 65535}, {2, 2, 65534}, {1, 4, 65534}, {2, 4, 65535}, {4, 6, 21845}, {4, 8, 16383},
};

TEST(RowLimit, LongerRowsAreRefusedWithTheRecordUnchanged) {
    const Bytes data = PhotoLike(40, 3, 1, 9);
    const Bytes stream = EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
    for (const RowLimitCase &c : kRowLimits) {
        const uint32_t p = c.bits * c.samples;
        for (uint32_t rowPixels : {uint32_t{c.limit}, uint32_t{c.limit} + 1, uint32_t{65535}}) {
            if (rowPixels > 65535) continue;
            SCOPED_TRACE(std::to_string(c.bits) + "x" + std::to_string(c.samples) + " bits, rowPixels " +
                         std::to_string(rowPixels));
            KelLzwRecord r = ZeroRecord();
            ASSERT_EQ(KelLzwDecodeInit(&r, LZW_MODE_TIFF_PREDICTOR), LZW_OK);
            KelLzwDecodeSetBitsPerSample(&r, c.bits);
            KelLzwDecodeSetSamplesPerPixel(&r, c.samples);
            r.rowPixels = static_cast<uint16_t>(rowPixels);
            Bytes in(stream), out(65535);
            KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(in.size()), in.data());
            KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            const KelLzwRecord was = r;
            const int32_t res = KelLzwDecode(&r);
            if (rowPixels > c.limit) {
                EXPECT_EQ(res, LZW_ERR_CODE);
                EXPECT_TRUE(SameRecord(r, was)) << "the record changed";
                // Refused again, with a row the counter spans it works.
                EXPECT_EQ(KelLzwDecode(&r), LZW_ERR_CODE);
            } else {
                EXPECT_EQ(res, LZW_END_OF_DATA);
                EXPECT_EQ(Bytes(r.outStart, r.outNext), ReferenceUndo(data, p, rowPixels));
            }
            KelLzwDecodeDone(&r);
        }
    }
}

// Rows at the limit decode exactly: two rows of each layout, differenced as
// a writer does, come back as the image. (A counter that wrapped would undo
// the bytes from 65,536 of a row on against the wrong neighbours.)
TEST(RowLimit, RowsAtTheLimitDecodeExactly) {
    for (const RowLimitCase &c : kRowLimits) {
        if (c.samples != 1 && !(c.bits == 8)) continue;  // one split per product
        const uint32_t p = c.bits * c.samples;
        SCOPED_TRACE(std::to_string(p) + " bits per pixel, rowPixels " + std::to_string(c.limit));
        const std::size_t rowBytes = p < 8 ? (std::size_t{c.limit} * p + 7) / 8 : std::size_t{c.limit} * (p / 8);
        const Bytes image = PhotoLike(rowBytes, 2, 1, p);
        const Bytes stream = EncodeStream(LZW_MODE_TIFF, ReferenceDifference(image, p, c.limit), Cuts::Whole(), 65535);
        DecodeSetup setup;
        setup.mode = LZW_MODE_TIFF_PREDICTOR;
        setup.bitsPerSample = c.bits;
        setup.samplesPerPixel = c.samples;
        setup.rowPixels = c.limit;
        const DecodeOutcome o = DecodeStream(setup, stream, Cuts::Random(65535, 3), 65535, true);
        EXPECT_EQ(o.result, LZW_END_OF_DATA);
        EXPECT_TRUE(o.out == image) << o.out.size() << " of " << image.size() << " bytes";
        if (c.limit < 65535) {
            setup.rowPixels = static_cast<uint16_t>(c.limit + 1);
            const DecodeOutcome refused = DecodeStream(setup, stream, Cuts::Whole(), 65535);
            EXPECT_EQ(refused.result, LZW_ERR_CODE);
            EXPECT_TRUE(refused.out.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Buffer sizes the 16-bit counts cannot hold are refused.

TEST(BufferSize, SixtyFiveThousandFiveHundredThirtySixAndAboveAreRefused) {
    using Lend = int32_t (*)(KelLzwRecord *, uint32_t, uint8_t *);
    struct Call {
        const char *name;
        std::function<int32_t(KelLzwRecord *, uint32_t, uint8_t *)> fn;
    };
    const Call calls[] = {
        {"KelLzwDecodeInitInputData", [](KelLzwRecord *r, uint32_t n, uint8_t *b) { return KelLzwDecodeInitInputData(r, n, b); }},
        {"KelLzwEncodeInitInputData", [](KelLzwRecord *r, uint32_t n, uint8_t *b) { return KelLzwEncodeInitInputData(r, n, b); }},
        {"KelLzwDecodeInitOutputData", Lend{KelLzwDecodeInitOutputData}},
        {"KelLzwEncodeInitOutputData", Lend{KelLzwEncodeInitOutputData}},
    };
    Bytes buffer(70000);
    for (bool encoder : {false, true}) {
        for (const Call &c : calls) {
            for (uint32_t size : {65536u, 65537u, 100000u, 131072u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(std::string(c.name) + (encoder ? " (encoder record) " : " (decoder record) ") +
                             std::to_string(size));
                KelLzwRecord r = ZeroRecord();
                ASSERT_EQ(encoder ? KelLzwEncodeInit(&r, 2) : KelLzwDecodeInit(&r, 2), LZW_OK);
                // A stream in progress: the table has entries.
                r.nextCode = 700;
                const KelLzwRecord was = r;
                EXPECT_EQ(c.fn(&r, size, buffer.data()), LZW_ERR_CODE);
                EXPECT_TRUE(SameRecord(r, was)) << "the record changed";
                // 65,535 is taken whole.
                EXPECT_EQ(c.fn(&r, 65535, buffer.data()), LZW_OK);
                const bool input = std::string(c.name).find("Input") != std::string::npos;
                if (input) {
                    EXPECT_EQ(r.inLeft, 65535);
                    EXPECT_EQ(r.inEnd, buffer.data() + 65535);
                    EXPECT_EQ(r.nextCode, 258);
                } else {
                    EXPECT_EQ(r.outLeft, 65535);
                    EXPECT_EQ(r.outEnd, buffer.data() + 65535);
                }
                KelLzwDecodeDone(&r);
            }
        }
    }
}

// Pieces and buffers of 65,535 bytes work end to end: a stream longer than
// that, lent in pieces of 65,535, into output buffers of 65,535.
TEST(BufferSize, LargestBuffersCarryAWholeStream) {
    const Bytes data = RandomBytes(150000, 12);
    const Bytes stream = EncodeStream(LZW_MODE_TIFF, data, Cuts::Fixed(65535), 65535);
    ASSERT_GT(stream.size(), 65535u);
    const DecodeOutcome o = DecodeStream(DecodeSetup{}, stream, Cuts::Fixed(65535), 65535);
    EXPECT_EQ(o.result, LZW_END_OF_DATA);
    EXPECT_TRUE(o.out == data);

    // The first piece of 65,535 bytes alone is read to its end.
    Session s({LZW_MODE_TIFF, 8, 1, 0});
    const Bytes piece = Slice(stream, 0, 65535);
    ASSERT_EQ(s.Lend(piece), LZW_OK);
    EXPECT_EQ(s.Run(), LZW_NEED_INPUT);
    EXPECT_EQ(s.r.inLeft, 0);
    EXPECT_EQ(s.out, ReferenceTiffDecode(piece).out);
}

// ---------------------------------------------------------------------------
// The fast loop copies short strings as 16-byte chunks. A string it finds
// in the output already delivered in the same call may lie within 16 bytes
// of the end of the output buffer; the chunk must then not be read past it.
// Output buffers of exactly 4,097 to 4,112 bytes put the end of the first
// delivery of each call (a little over 4,096 bytes) at every distance from
// the end of the buffer.
TEST(FastLoop, ShortStringCopiesStayInsideAnExactOutputBuffer) {
    // Few symbols at random: strings of 3 to 16 bytes, many repeats.
    std::mt19937 rng(77);
    Bytes data(60000);
    for (auto &b : data) b = static_cast<uint8_t>("aabcd"[rng() % 5]);
    const Bytes stream = EncodeStream(LZW_MODE_TIFF, data, Cuts::Whole(), 65535);
    ASSERT_LT(stream.size(), 65536u);
    ASSERT_EQ(ReferenceTiffDecode(stream).out, data);
    for (std::size_t n = 4097; n <= 4112; ++n) {
        SCOPED_TRACE("output buffers of " + std::to_string(n) + " bytes");
        Session s({LZW_MODE_TIFF, 8, 1, 0}, [n] { return n; });
        ASSERT_EQ(s.Lend(stream), LZW_OK);
        EXPECT_EQ(s.Run(), LZW_END_OF_DATA);
        EXPECT_TRUE(s.out == data) << s.out.size() << " of " << data.size() << " bytes";
    }
}

}  // namespace
