// The C++ interface: streaming across the 65,535-byte limit against the C
// calls, expected sizes, errors, truncation, reset and move.
#include <gtest/gtest.h>

#include <random>

#include "code_stream.h"
#include "cpp_test_util.h"
#include "lzw_driver.h"
#include "rivurov.hpp"

namespace {

using rivurov::Error;
using rivurov::Format;
using rivurov::Status;
using rivurov_test::Bytes;

// A caller that hands the stream over in pieces of the given sizes (0:
// random from 1 to `max`), takes output in spans of the given sizes, and,
// when `relocate` is set, copies the unconsumed input to a new buffer
// before every call, so that the decoder sees it at another address.
struct Cutter {
    std::size_t in = 0, out = 0, max = 70000;
    bool relocate = false;
    uint32_t seed = 1;
};

std::size_t Size(std::size_t fixed, std::size_t max, std::mt19937 &rng) {
    return fixed != 0 ? fixed : std::uniform_int_distribution<std::size_t>(1, max)(rng);
}

Bytes StreamDecode(rivurov::Decoder &dec, const Bytes &stream, const Cutter &c) {
    std::mt19937 rng(c.seed);
    Bytes result, pending, out;
    std::size_t pos = 0;
    bool last = false;
    for (int guard = 0; guard < 100000000; ++guard) {
        // Top up the input the caller shows with the next piece.
        if (pending.empty() && !last) {
            const std::size_t n = std::min(Size(c.in, c.max, rng), stream.size() - pos);
            pending.assign(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                           stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
            last = pos == stream.size();
        }
        out.assign(Size(c.out, c.max, rng), 0xEE);
        Bytes moved;
        const Bytes *shown = &pending;
        if (c.relocate) {
            moved = pending;
            shown = &moved;
        }
        const rivurov::Progress p = dec.decode(*shown, out, last);
        EXPECT_LE(p.consumed, shown->size());
        EXPECT_LE(p.produced, out.size());
        result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(p.consumed));
        if (p.status == Status::finished) return result;
        if (p.status == Status::need_input) {
            EXPECT_TRUE(pending.empty());
            EXPECT_FALSE(last);
        }
    }
    ADD_FAILURE() << "no end";
    return result;
}

Bytes StreamEncode(rivurov::Encoder &enc, const Bytes &data, const Cutter &c) {
    std::mt19937 rng(c.seed);
    Bytes result, out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t n = std::min(Size(c.in, c.max, rng), data.size() - pos);
        Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        std::size_t used = 0;
        for (;;) {
            out.assign(Size(c.out, c.max, rng), 0);
            Bytes shown(piece.begin() + static_cast<std::ptrdiff_t>(used), piece.end());
            const rivurov::Progress p = c.relocate ? enc.encode(shown, out)
                                                   : enc.encode(rivurov::ByteView(piece).subspan(used), out);
            used += p.consumed;
            result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
            if (p.status == Status::need_input) break;
            EXPECT_EQ(p.status, Status::output_full);
        }
        EXPECT_EQ(used, piece.size());
        pos += n;
        if (pos == data.size()) break;
    }
    for (;;) {
        out.assign(Size(c.out, c.max, rng), 0);
        const rivurov::Progress p = enc.finish(out);
        result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
        if (p.status == Status::finished) break;
    }
    return result;
}

const Cutter kCuts[] = {
    {0, 0, 70000, false, 1},      {0, 0, 70000, true, 2},       {1, 1, 0, false, 3},
    {2, 3, 0, true, 4},           {3, 65535, 0, false, 5},      {4096, 2, 0, false, 6},
    {32000, 32000, 0, true, 7},   {32001, 65536, 0, false, 8},  {65535, 100000, 0, true, 9},
    {65536, 7, 0, false, 10},     {300000, 300000, 0, false, 11}, {0, 0, 5, true, 12},
};

// The C interface, driven directly, gives the reference streams.
TEST(CppStreaming, EncoderAndDecoderMatchTheCInterfaceAtEveryCut) {
    const Bytes data = rivurov_test::PhotoLike(301, 520, 3, 11);  // 469,560 bytes
    const Bytes ref = rivurov_test::EncodeStream(LZW_MODE_TIFF, data, rivurov_test::Cuts::Whole(), 65535);
    ASSERT_GT(ref.size(), 200000u);
    EXPECT_EQ(rivurov::encode(data), ref);
    EXPECT_EQ(rivurov::decode(ref), data);
    EXPECT_EQ(rivurov::decode(ref, Format::tiff(), data.size()), data);
    for (const Cutter &c : kCuts) {
        if (c.in == 1 || c.out == 1 || c.max == 5) {
            // Byte by byte over a shorter stream (the rest of the table covers
            // the length).
            const Bytes small(data.begin(), data.begin() + 40000);
            const Bytes small_ref = rivurov::encode(small);
            rivurov::Encoder enc;
            EXPECT_EQ(StreamEncode(enc, small, c), small_ref) << c.seed;
            rivurov::Decoder dec;
            EXPECT_EQ(StreamDecode(dec, small_ref, c), small) << c.seed;
            continue;
        }
        rivurov::Encoder enc;
        EXPECT_EQ(StreamEncode(enc, data, c), ref) << c.seed;
        rivurov::Decoder dec;
        EXPECT_EQ(StreamDecode(dec, ref, c), data) << c.seed;
        rivurov::Decoder with_size;
        with_size.expect(data.size());
        EXPECT_EQ(StreamDecode(with_size, ref, c), data) << c.seed;
    }
}

// Rows of 8-bit samples differenced by the Encoder and undone by the Decoder
// (mode 3 where it applies, the pass here elsewhere) against the C decoder
// in mode 3 and a plain reference undo.
TEST(CppStreaming, PredictorRowsAtEveryLayout) {
    struct Layout {
        unsigned samples;
        std::size_t row;
    };
    const Layout layouts[] = {{1, 1}, {1, 999}, {3, 640}, {4, 333}, {2, 500}, {5, 77}, {3, 30000}, {4, 20000}};
    for (const Layout &l : layouts) {
        const std::size_t rows = std::max<std::size_t>(2, 200000 / (l.row * l.samples));
        const Bytes data = rivurov_test::PhotoLike(l.row, rows, l.samples, static_cast<uint32_t>(l.row));
        const Format f = Format::tiff_predictor(8, l.samples, l.row);
        const Bytes lzw = rivurov::encode(data, f);
        // The differencing, checked on its own: mode 2 gives the differences.
        Bytes diffs = rivurov::decode(lzw);
        rivurov_test_cpp::ReferenceUndo8(diffs, l.samples, l.row);
        EXPECT_EQ(diffs, data) << l.samples << " x " << l.row;
        EXPECT_EQ(rivurov::decode(lzw, f, data.size()), data) << l.samples << " x " << l.row;
        for (const Cutter &c : {kCuts[1], kCuts[3], kCuts[8]}) {
            rivurov::Decoder dec(f);
            EXPECT_EQ(StreamDecode(dec, lzw, c), data) << l.samples << " x " << l.row << " cut " << c.seed;
            rivurov::Encoder enc(f);
            EXPECT_EQ(StreamEncode(enc, data, c), lzw) << l.samples << " x " << l.row << " cut " << c.seed;
        }
    }
}

// A TIFF-order stream of exactly `size` bytes whose end code is written one
// bit narrower than a reader expects, with fill bits after it: groups of a
// clear code and roots at 9 bits, the last group of 254 roots so that its
// last code is written while the encoder's next entry is 511. Empty when no
// number of 9-bit codes gives that size.
Bytes NarrowEndStream(std::size_t size, Bytes *data) {
    const std::size_t bits_lo = 8 * (size - 1);
    std::size_t total = bits_lo / 9 + 1;  // codes
    if (9 * total >= 8 * size) return {};
    std::vector<rivurov_test::WidthCode> codes;
    std::size_t rest = total - 256;  // before the last group (clear, 254 roots, end)
    std::mt19937 rng(static_cast<uint32_t>(size));
    data->clear();
    while (rest != 0) {
        const std::size_t group = std::min<std::size_t>(rest, 251);
        codes.push_back({256, 9});
        for (std::size_t i = 1; i < group; ++i) {
            const int v = static_cast<int>(rng() % 256);
            codes.push_back({v, 9});
            data->push_back(static_cast<uint8_t>(v));
        }
        rest -= group;
        if (rest == 1) {  // a lone code cannot form a group: move one over
            codes.pop_back();
            data->pop_back();
            rest = 2;
        }
    }
    codes.push_back({256, 9});
    for (int i = 0; i < 254; ++i) {
        codes.push_back({i, 9});
        data->push_back(static_cast<uint8_t>(i));
    }
    codes.push_back({257, 9});
    Bytes s = rivurov_test::PackMsb(codes);
    return s.size() == size ? s : Bytes();
}

// The decoder meets a narrow end code only in an input piece of a size other
// than 8,192 and 32,000 bytes: the final piece is never given those sizes,
// and the pieces before it always are (however the caller cuts the input).
// A stream of exactly 8,192 bytes, the one final piece of that size, has its
// narrow end code (read as twice the end code) found once its input is
// complete.
TEST(CppDecode, NarrowEndCodeAtEveryStreamLength) {
    int built = 0;
    for (std::size_t size : {291u, 8191u, 8192u, 8193u, 24000u, 32000u, 32001u, 40192u, 40193u, 64000u, 72192u, 100001u}) {
        Bytes data;
        const Bytes s = NarrowEndStream(size, &data);
        if (s.empty()) continue;
        ++built;
        EXPECT_EQ(rivurov::decode(s), data) << size;
        for (const Cutter &c : {kCuts[0], kCuts[2], kCuts[6], kCuts[10]}) {
            rivurov::Decoder dec;
            EXPECT_EQ(StreamDecode(dec, s, c), data) << size << " cut " << c.seed;
        }
    }
    EXPECT_GE(built, 8);
}

// Streams cut in pieces anywhere, including right after a data code that
// looks like a narrow end code, decode in full: the look-alike of the corpus
// and a hand-made one, 2 x 257 read right after the width grows to 11 bits.
TEST(CppDecode, LookAlikeEndCodeInsideTheStream) {
    // After a clear code: roots until entry 1022 is added (width 11), then
    // code 514 (a valid entry by then), then more roots and the end code.
    std::vector<int> codes = {256};
    Bytes data;
    for (int i = 0; i < 766; ++i) {
        codes.push_back(i % 200);
        data.push_back(static_cast<uint8_t>(i % 200));
    }
    // Entry e is (code e - 257, first byte of code e - 256), counting the
    // clear code as code 0: entry 514 is bytes 56, 57.
    codes.push_back(514);
    data.push_back(56);
    data.push_back(57);
    for (int i = 0; i < 50; ++i) {
        codes.push_back(7);
        data.push_back(7);
    }
    codes.push_back(257);
    const Bytes s = rivurov_test::TiffCodes(codes);
    EXPECT_EQ(rivurov::decode(s), data);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        rivurov::Decoder dec;
        EXPECT_EQ(StreamDecode(dec, s, Cutter{0, 0, 40, seed % 2 == 0, seed}), data) << seed;
    }
}

Bytes EncodedText(Bytes *data) {
    *data = rivurov_test::PhotoLike(200, 300, 1, 5);
    return rivurov::encode(*data);
}

TEST(CppDecode, ExpectedSizeIgnoresAMissingEndCodeAndTrailingJunk) {
    Bytes data;
    const Bytes s = EncodedText(&data);
    // The same codes without the end code.
    std::vector<int> codes;
    for (const auto &wc : rivurov_test::ReadTiffCodes(s)) codes.push_back(wc.code);
    ASSERT_EQ(codes.back(), 257);
    codes.pop_back();
    const Bytes no_end = rivurov_test::TiffCodes(codes);
    EXPECT_EQ(rivurov::decode(no_end, Format::tiff(), data.size()), data);
    try {
        rivurov::decode(no_end);
        ADD_FAILURE() << "no error";
    } catch (Error &e) {
        EXPECT_EQ(e.kind(), Error::Kind::truncated);
        EXPECT_EQ(e.code(), LZW_NEED_INPUT);
        EXPECT_EQ(e.offset(), no_end.size());
        EXPECT_EQ(e.data(), data);
    }
    // Junk after the end code is never read.
    Bytes junk = s;
    const Bytes noise = rivurov_test::RandomBytes(5000, 3);
    junk.insert(junk.end(), noise.begin(), noise.end());
    EXPECT_EQ(rivurov::decode(junk), data);
    EXPECT_EQ(rivurov::decode(junk, Format::tiff(), data.size()), data);
    rivurov::Decoder dec;
    Bytes out(data.size() + 100);
    const rivurov::Progress p = dec.decode(junk, out, true);
    EXPECT_EQ(p.status, Status::finished);
    EXPECT_EQ(p.produced, data.size());
    EXPECT_LE(p.consumed, s.size());
    EXPECT_GE(p.consumed + 1, s.size());
    // Fewer bytes wanted than the stream holds: exactly those.
    const Bytes head(data.begin(), data.begin() + 1234);
    EXPECT_EQ(rivurov::decode(junk, Format::tiff(), 1234), head);
    EXPECT_TRUE(rivurov::decode(junk, Format::tiff(), 0).empty());
}

TEST(CppDecode, ShortAndTruncatedKeepTheirBytes) {
    Bytes data;
    const Bytes s = EncodedText(&data);
    // A size a little too large; and a size from a hostile header (4 GB)
    // for a stream of a few bytes: the memory follows what the stream can
    // give, in every one-shot call.
    const Bytes tiny = rivurov_test::TiffCodes({256, 65, 66, 257});
    const std::size_t hostile = std::size_t{65535} * 65535;
    const struct {
        const Bytes &stream;
        std::size_t expected;
        Bytes want;
        std::size_t capacity;
    } shorts[] = {{s, data.size() + 10, data, data.size() + 10}, {tiny, hostile, {65, 66}, 100}};
    for (const auto &c : shorts) {
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0) {
                    rivurov::decode(c.stream, Format::tiff(), c.expected);
                } else {
                    rivurov::Decoder dec;
                    dec.decode_all(c.stream, c.expected);
                }
                ADD_FAILURE() << "no error";
            } catch (Error &e) {
                EXPECT_EQ(e.kind(), Error::Kind::short_stream);
                EXPECT_EQ(e.code(), LZW_END_OF_DATA);
                EXPECT_LE(e.data().capacity(), c.capacity) << c.expected;
                EXPECT_EQ(e.take_data(), c.want);
                EXPECT_TRUE(e.data().empty());  // taken
            }
        }
    }
    const Bytes half(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2));
    for (bool with_size : {false, true}) {
        try {
            rivurov::decode(half, Format::tiff(), with_size ? std::optional<std::size_t>(data.size()) : std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::truncated);
            EXPECT_EQ(e.offset(), half.size());
            ASSERT_GT(e.data().size(), 1000u);
            EXPECT_LT(e.data().size(), data.size());
            EXPECT_TRUE(std::equal(e.data().begin(), e.data().end(), data.begin()));
            EXPECT_NE(std::string(e.what()).find("without its end code"), std::string::npos);
        }
    }
    // Streaming: the error says how much of the output span holds bytes.
    rivurov::Decoder dec;
    Bytes out(data.size());
    try {
        dec.decode(half, out, true);
        ADD_FAILURE() << "no error";
    } catch (Error &e) {
        EXPECT_EQ(e.kind(), Error::Kind::truncated);
        EXPECT_EQ(e.consumed(), half.size());
        EXPECT_GT(e.produced(), 1000u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(e.produced()), data.begin()));
    }
    // After a failure the decoder wants a reset.
    try {
        dec.decode(half, out, true);
        ADD_FAILURE() << "no error";
    } catch (Error &e) {
        EXPECT_EQ(e.kind(), Error::Kind::usage);
    }
    dec.reset();
    EXPECT_EQ(dec.decode_all(s), data);
}

// Damaged streams: every byte before the fault is kept, the offset names the
// byte in which the invalid code ended, and an expected size reached before
// the fault makes it no error at all.
TEST(CppDecode, DamagedStreams) {
    struct Case {
        std::vector<int> codes;
        std::size_t kept;
        uint64_t offset;
    };
    const Case cases[] = {
        {{65, 66, 257}, 0, 1},                 // no clear code first
        {{256, 65, 66, 67, 511, 257}, 3, 5},   // beyond the next entry (code 4 ends in byte 5)
        {{256, 300, 257}, 0, 2},               // above the end code right after a clear code
        {{256, 65, 66, 256, 258, 257}, 2, 5},  // the same after a later clear code
    };
    for (const Case &c : cases) {
        const Bytes s = rivurov_test::TiffCodes(c.codes);
        try {
            rivurov::decode(s);
            ADD_FAILURE() << "no error";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::damaged);
            EXPECT_EQ(e.code(), LZW_ERR_CODE);
            EXPECT_EQ(e.data(), Bytes(c.codes.begin() + 1, c.codes.begin() + 1 + static_cast<std::ptrdiff_t>(c.kept)));
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find("input byte " + std::to_string(c.offset)), std::string::npos);
        }
        if (c.kept != 0) {
            EXPECT_EQ(rivurov::decode(s, Format::tiff(), c.kept).size(), c.kept);
        }
    }
    // Deep in a long stream: the fault comes after every byte before it,
    // across many output spans.
    Bytes data;
    const Bytes good = EncodedText(&data);
    const std::vector<rivurov_test::WidthCode> read = rivurov_test::ReadTiffCodes(good);
    std::size_t cut = read.size() / 2;
    while (read[cut].width == 12) --cut;
    std::vector<int> codes;
    for (std::size_t i = 0; i < cut; ++i) codes.push_back(read[i].code);
    // The widest code of the width in force is never a valid TIFF-order
    // code below 12 bits.
    codes.push_back((1 << read[cut].width) - 1);
    const Bytes bad = rivurov_test::TiffCodes(codes);
    try {
        rivurov::decode(bad);
        ADD_FAILURE() << "no error";
    } catch (Error &e) {
        EXPECT_EQ(e.kind(), Error::Kind::damaged);
        EXPECT_GT(e.data().size(), data.size() / 4);
        EXPECT_TRUE(std::equal(e.data().begin(), e.data().end(), data.begin()));
        EXPECT_GE(e.offset() + 3, bad.size());
        EXPECT_LT(e.offset(), bad.size());
    }
}

TEST(CppInterface, UsageErrors) {
    const Format bad[] = {
        Format::gif(9),
        Format::gif(16),
        Format{rivurov::Order::gif, 8, 2, 0},
        Format::tiff_predictor(8, 3, 0),
        Format::tiff_predictor(16, 1, 100),
        Format::tiff_predictor(4, 2, 100),
        Format::tiff_predictor(1, 1, 65530),
        Format::tiff(),  // row_pixels set below
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        Format f = bad[i];
        if (i + 1 == std::size(bad)) f.row_pixels = 70000;
        try {
            rivurov::Decoder d(f);
            ADD_FAILURE() << "accepted " << i;
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::usage) << i;
        }
    }
    // The encoder differences 8-bit samples only.
    EXPECT_THROW(rivurov::Encoder(Format::tiff_predictor(4, 1, 100)), Error);
    EXPECT_NO_THROW(rivurov::Decoder(Format::tiff_predictor(4, 1, 100)));

    // Input not presented again as the previous call left it: fewer bytes
    // than the call left unconsumed, in place, elsewhere or none at all. The
    // call is refused having consumed and produced nothing, and the input
    // presented rightly then goes on.
    Bytes data;
    const Bytes s = EncodedText(&data);
    rivurov::Decoder dec;
    Bytes out(100);
    const rivurov::Progress p = dec.decode(s, out, true);
    ASSERT_EQ(p.status, Status::output_full);
    ASSERT_LT(p.consumed, s.size());
    // The unread rest of the piece the decoder holds.
    const std::size_t left = dec.record().inLeft;
    ASSERT_GT(left, 1u);
    const Bytes shortCopy(s.begin() + static_cast<std::ptrdiff_t>(p.consumed),
                          s.begin() + static_cast<std::ptrdiff_t>(p.consumed + left - 1));
    const rivurov::ByteView shown[] = {
        rivurov::ByteView(s).subspan(p.consumed, 0),
        rivurov::ByteView(s).subspan(p.consumed, 1),
        rivurov::ByteView(s).subspan(p.consumed, left - 1),
        rivurov::ByteView(shortCopy),
        rivurov::ByteView(),
    };
    for (const rivurov::ByteView &in : shown) {
        SCOPED_TRACE(std::to_string(in.size()) + " of " + std::to_string(left) + " bytes shown");
        Bytes other(100, 0xEE);
        try {
            dec.decode(in, other, true);
            ADD_FAILURE() << "accepted";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::usage);
            EXPECT_EQ(e.consumed(), 0u);
            EXPECT_EQ(e.produced(), 0u);
        }
        EXPECT_EQ(other, Bytes(100, 0xEE));
    }
    {
        Bytes result(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
        Bytes rest(s.begin() + static_cast<std::ptrdiff_t>(p.consumed), s.end());
        for (;;) {
            const rivurov::Progress q = dec.decode(rest, out, true);
            result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(q.produced));
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(q.consumed));
            if (q.status == Status::finished) break;
            ASSERT_EQ(q.status, Status::output_full);
        }
        EXPECT_EQ(result, data);
    }

    rivurov::Encoder enc;
    Bytes small(10);
    const rivurov::Progress q = enc.encode(data, small);
    ASSERT_EQ(q.status, Status::output_full);
    EXPECT_THROW(enc.finish(small), Error);  // input left
    rivurov::Encoder done;
    Bytes big(100);
    EXPECT_EQ(done.finish(big).status, Status::finished);
    EXPECT_THROW(done.encode(data, big), Error);
}

// Empty input spans, whose data() may be null (a default view, an empty
// vector), between the pieces of a stream and as its last input.
TEST(CppInterface, EmptyInputSpans) {
    Bytes data;
    const Bytes s = EncodedText(&data);
    const Bytes none;
    ASSERT_EQ(none.data(), nullptr);
    for (bool view : {true, false}) {
        SCOPED_TRACE(view ? "default view" : "empty vector");
        const auto empty = [&]() { return view ? rivurov::ByteView() : rivurov::ByteView(none); };
        rivurov::Decoder dec;
        Bytes out(4096), result;
        rivurov::Progress p = dec.decode(empty(), out);
        EXPECT_EQ(p.status, Status::need_input);
        EXPECT_EQ(p.consumed, 0u);
        EXPECT_EQ(p.produced, 0u);
        for (std::size_t at = 0; at < s.size(); at += 1000) {
            Bytes piece(s.begin() + static_cast<std::ptrdiff_t>(at),
                        s.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, s.size())));
            for (;;) {
                p = dec.decode(piece, out);
                result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
                piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(p.consumed));
                if (p.status == Status::need_input) break;
                ASSERT_EQ(p.status, Status::output_full);
            }
            ASSERT_TRUE(piece.empty());
            p = dec.decode(empty(), out);
            EXPECT_EQ(p.status, Status::need_input);
            EXPECT_EQ(p.consumed, 0u);
            result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
        }
        for (;;) {
            p = dec.decode(empty(), out, true);
            EXPECT_EQ(p.consumed, 0u);
            result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
            if (p.status == Status::finished) break;
            ASSERT_EQ(p.status, Status::output_full);
        }
        EXPECT_EQ(result, data);
    }
}

TEST(CppInterface, MoveResetAndReuse) {
    Bytes data;
    const Bytes s = EncodedText(&data);
    // Moved in the middle of a stream: the new object goes on.
    rivurov::Decoder a;
    Bytes out(data.size());
    const rivurov::Progress p1 = a.decode(rivurov::ByteView(s).subspan(0, 10000), out, false);
    EXPECT_EQ(p1.status, Status::need_input);
    rivurov::Decoder b(std::move(a));
    EXPECT_THROW(a.decode(s, out, true), Error);
    const rivurov::Progress p2 =
        b.decode(rivurov::ByteView(s).subspan(p1.consumed), rivurov::MutableByteView(out).subspan(p1.produced), true);
    EXPECT_EQ(p2.status, Status::finished);
    EXPECT_EQ(p1.produced + p2.produced, data.size());
    EXPECT_EQ(out, data);
    rivurov::Decoder c;
    c = std::move(b);
    EXPECT_EQ(c.decode_all(s), data);  // starts a new stream by itself

    // One decoder for many strips, including after one cut inside a row of
    // predicted pixels: the next strip starts its own row.
    const Format f = Format::tiff_predictor(8, 3, 101);
    rivurov::Decoder strips(f);
    rivurov::Encoder enc(f);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes rows = rivurov_test::PhotoLike(101, 17, 3, seed);
        const Bytes lzw = enc.encode_all(rows);
        EXPECT_EQ(lzw, rivurov::encode(rows, f));
        EXPECT_EQ(strips.decode_all(lzw, rows.size()), rows);
        const Bytes cut(lzw.begin(), lzw.begin() + static_cast<std::ptrdiff_t>(lzw.size() / 3));
        EXPECT_THROW(strips.decode_all(cut, rows.size()), Error);
        strips.reset();
        Bytes into(rows.size());
        EXPECT_EQ(strips.decode_into(lzw, into), rows.size());
        EXPECT_EQ(into, rows);
    }
    // Empty input encodes to the empty stream, which decodes to nothing.
    const Bytes empty = rivurov::encode(Bytes());
    EXPECT_EQ(empty, (Bytes{0x80, 0x40, 0x40}));
    EXPECT_TRUE(rivurov::decode(empty).empty());
}

// GIF order, once the library has it: packed rows at every depth, streamed.
TEST(CppGif, PackedRowsAtEveryDepth) {
    if (!rivurov_test_cpp::GifOrderAvailable()) GTEST_SKIP() << "GIF-order decoding not in this library build";
    for (unsigned bits : {8u, 4u, 2u, 1u}) {
        for (std::size_t row : {1u, 37u, 640u}) {
            const std::size_t height = 200000 / row / 8 + 3;
            const Bytes packed = rivurov_test_cpp::PackedImage(row, height, bits, bits * 7 + static_cast<uint32_t>(row));
            const Format f = Format::gif(bits, row);
            const Bytes lzw = rivurov::encode(packed, f);
            EXPECT_EQ(rivurov::decode(lzw, f), packed) << bits << " bits, row " << row;
            EXPECT_EQ(rivurov::decode(lzw, f, packed.size()), packed) << bits << " bits, row " << row;
            for (const Cutter &c : {kCuts[0], kCuts[3], kCuts[11]}) {
                rivurov::Decoder dec(f);
                EXPECT_EQ(StreamDecode(dec, lzw, c), packed) << bits << " bits, row " << row << " cut " << c.seed;
                rivurov::Encoder enc(f);
                EXPECT_EQ(StreamEncode(enc, packed, c), lzw) << bits << " bits, row " << row << " cut " << c.seed;
            }
            // Cut short: the staged bytes come out with the truncation.
            const Bytes cut(lzw.begin(), lzw.begin() + static_cast<std::ptrdiff_t>(lzw.size() / 2));
            try {
                rivurov::decode(cut, f, packed.size());
                ADD_FAILURE() << "no error";
            } catch (Error &e) {
                EXPECT_EQ(e.kind(), Error::Kind::truncated);
                EXPECT_GT(e.data().size(), 0u);
                // All but the last byte, which the flush completed with zero
                // bits where pixels were missing.
                const std::size_t whole = e.data().size() - (bits < 8 ? 1 : 0);
                EXPECT_TRUE(std::equal(e.data().begin(), e.data().begin() + static_cast<std::ptrdiff_t>(whole),
                                       packed.begin()));
            }
        }
    }
}

// Every corpus vector through the Decoder, its input cut at random by the
// caller, with its expected size.
TEST(CppCorpus, EveryVectorAtRandomCuts) {
    const std::vector<rivurov_test_cpp::Vector> vectors = rivurov_test_cpp::CorpusVectors();
    if (vectors.empty()) GTEST_SKIP() << "corpus not found at " << rivurov_test_cpp::CorpusDir();
    const bool gif = rivurov_test_cpp::GifOrderAvailable();
    int done = 0;
    for (const auto &v : vectors) {
        if (v.mode == 1 && !gif) continue;
        const Format f = v.format();
        rivurov::Decoder dec(f);
        dec.expect(v.out.size());
        EXPECT_EQ(StreamDecode(dec, v.lzw, Cutter{0, 0, 9000, done % 3 == 0, static_cast<uint32_t>(done)}), v.out)
            << v.name;
        EXPECT_EQ(rivurov::decode(v.lzw, f, v.out.size()), v.out) << v.name;
        ++done;
    }
    EXPECT_GT(done, 0);
}

}  // namespace

// ---------------------------------------------------------------- GIF indices

namespace gif_indices {

// Indices below 2^code_size in runs and noise.
Bytes Indices(std::size_t n, unsigned codeSize, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    const unsigned mask = (1u << codeSize) - 1;
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(((i / 13) * 5 + (rng() % 7 == 0 ? rng() : 0)) & mask);
    return v;
}

// Indices packed as Format::gif(bits) takes them (no rows).
Bytes Packed(const Bytes &idx, unsigned bits) {
    if (bits != 2 && bits != 4) return idx;
    Bytes p((idx.size() * bits + 7) / 8, 0);
    for (std::size_t i = 0; i < idx.size(); ++i)
        p[i * bits / 8] = static_cast<uint8_t>(p[i * bits / 8] | idx[i] << (8 - bits - (i * bits) % 8));
    return p;
}

}  // namespace gif_indices

// One index byte per pixel at every code size: the same stream as the
// packed or byte layout of the C interface, back exactly with and without
// the pixel count (also where the last pixels do not fill a packed byte),
// through every kind of cut.
TEST(CppGif, IndicesAtEveryCodeSize) {
    using gif_indices::Indices;
    for (unsigned cs = 2; cs <= 8; ++cs) {
        for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 7u, 4097u, 30001u, 250003u}) {
            SCOPED_TRACE(testing::Message() << "code size " << cs << ", " << n << " pixels");
            const Bytes idx = Indices(n, cs, cs * 1000 + static_cast<uint32_t>(n));
            const Format f = Format::gif_indices(cs);
            const Bytes lzw = rivurov::encode(idx, f);
            if (n % 4 == 0 || (cs != 2 && cs != 4)) {
                EXPECT_EQ(lzw, rivurov::encode(gif_indices::Packed(idx, cs), Format::gif(cs)));
            }
            EXPECT_EQ(rivurov::gif_code_size_for(idx) <= cs, true);
            EXPECT_EQ(rivurov::decode(lzw, f), idx);
            EXPECT_EQ(rivurov::decode(lzw, f, idx.size()), idx);
            if (n > 5000 || n == 7) {
                for (const Cutter &c : {kCuts[2], kCuts[3], kCuts[11]}) {
                    if (n > 40000 && c.in < 3) continue;  // keep it quick
                    rivurov::Decoder dec(f);
                    EXPECT_EQ(StreamDecode(dec, lzw, c), idx) << "cut " << c.seed;
                    rivurov::Decoder sized(f);
                    sized.expect(idx.size());
                    EXPECT_EQ(StreamDecode(sized, lzw, c), idx) << "cut " << c.seed << ", sized";
                    rivurov::Encoder enc(f);
                    EXPECT_EQ(StreamEncode(enc, idx, c), lzw) << "cut " << c.seed;
                }
            }
        }
    }
    // Code size 1 is taken as 2, as GIF does; Format::gif at 3, 5, 6, 7 is
    // one byte a pixel too.
    const Bytes two = Indices(999, 1, 5);
    EXPECT_EQ(rivurov::encode(two, Format::gif_indices(1)), rivurov::encode(two, Format::gif_indices(2)));
    for (unsigned bits : {3u, 5u, 6u, 7u}) {
        const Bytes idx = Indices(7777, bits, bits);
        EXPECT_EQ(rivurov::encode(idx, Format::gif(bits)), rivurov::encode(idx, Format::gif_indices(bits)));
        EXPECT_EQ(rivurov::decode(rivurov::encode(idx, Format::gif(bits)), Format::gif(bits)), idx);
    }
}

// At a known pixel count the packed decoders of code sizes 2 and 4 pad
// their last byte; the padding never passes for pixels. Every cut of the
// stream, a damaged byte at every place, an image a few pixels short: the
// known-size decode gives what one pixel a byte gives (the unknown-size
// decode, the reference), or the pixels wanted where there are enough;
// one-shot and (for cuts and short images) streaming.
TEST(CppGif, IndicesAtAKnownSizeAreExact) {
    struct Outcome {
        bool ok;
        Error::Kind kind;
        Bytes data;
    };
    auto run = [](const Bytes &lzw, const Format &f, std::size_t expected) {
        try {
            return Outcome{true, Error::Kind::usage,
                           rivurov::decode(lzw, f, expected == rivurov::unknown_size ? std::nullopt : std::optional<std::size_t>(expected))};
        } catch (Error &e) {
            return Outcome{false, e.kind(), e.take_data()};
        }
    };
    auto streamed = [](const Bytes &lzw, const Format &f, std::size_t expected) {
        rivurov::Decoder dec(f);
        dec.expect(expected);
        Bytes out(expected + 16);
        try {
            const rivurov::Progress p = dec.decode(lzw, out, true);
            out.resize(p.produced);
            return Outcome{true, Error::Kind::usage, out};
        } catch (Error &e) {
            out.resize(e.produced());
            return Outcome{false, e.kind(), out};
        }
    };
    for (unsigned cs : {2u, 3u, 4u}) {
        for (std::size_t n : {16u, 29u, 9001u, 40003u}) {
            SCOPED_TRACE(testing::Message() << "code size " << cs << ", " << n << " pixels");
            const Format f = Format::gif_indices(cs);
            const Bytes idx = gif_indices::Indices(n, cs, 11 * cs + static_cast<uint32_t>(n));
            const Bytes lzw = rivurov::encode(idx, f);
            auto check = [&](const Bytes &s, std::size_t expected, bool stream, const char *what, std::size_t at) {
                const Outcome ref = run(s, f, rivurov::unknown_size);
                Outcome want = ref;
                if (ref.data.size() >= expected) {
                    want = Outcome{true, Error::Kind::usage, Bytes(ref.data.begin(), ref.data.begin() + static_cast<std::ptrdiff_t>(expected))};
                } else if (ref.ok) {
                    want.ok = false;
                    want.kind = Error::Kind::short_stream;
                }
                for (int way = 0; way < (stream ? 2 : 1); ++way) {
                    const Outcome got = way == 0 ? run(s, f, expected) : streamed(s, f, expected);
                    ASSERT_EQ(got.ok, want.ok) << what << " " << at << (way ? ", streaming" : "");
                    if (!got.ok) {
                        EXPECT_EQ(got.kind, want.kind) << what << " " << at << (way ? ", streaming" : "");
                    }
                    ASSERT_EQ(got.data, want.data) << what << " " << at << (way ? ", streaming" : "");
                }
            };
            const std::size_t step = n > 1000 ? 97 : 1;
            for (std::size_t cut = 0; cut < lzw.size(); cut += cut + step < lzw.size() ? step : 1)
                check(Bytes(lzw.begin(), lzw.begin() + static_cast<std::ptrdiff_t>(cut)), n, true, "cut", cut);
            for (std::size_t at = 0; at < lzw.size(); at += at + step < lzw.size() ? step : 1) {
                Bytes bad = lzw;
                bad[at] = 0xFF;
                check(bad, n, false, "damaged byte", at);
                // Streaming into small spans: the pixels before the fault,
                // and at most a byte's padding more where the fault comes
                // before the stream's last bytes.
                if (at % 5 != 0) continue;
                const Outcome ref = run(bad, f, rivurov::unknown_size);
                rivurov::Decoder dec(f);
                dec.expect(n);
                Bytes got, out(1 + at % 7);
                bool failed = false;
                try {
                    for (std::size_t used = 0;;) {
                        const rivurov::Progress p = dec.decode(rivurov::ByteView(bad).subspan(used), out, true);
                        used += p.consumed;
                        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
                        if (p.status == Status::finished) break;
                    }
                } catch (Error &e) {
                    failed = true;
                    got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(e.produced()));
                }
                const std::size_t want = std::min(ref.data.size(), n);
                ASSERT_EQ(failed, want < n) << "damaged byte " << at << ", small spans";
                ASSERT_GE(got.size(), want) << "damaged byte " << at << ", small spans";
                ASSERT_LE(got.size(), std::min(n, want + 3)) << "damaged byte " << at << ", small spans";
                EXPECT_TRUE(std::equal(ref.data.begin(), ref.data.begin() + static_cast<std::ptrdiff_t>(want), got.begin()));
            }
            for (std::size_t more = 1; more <= 5; ++more) check(lzw, n + more, true, "short by", more);
            for (std::size_t junk = 1; junk <= 3; ++junk) {  // after the end code
                Bytes tail = lzw;
                tail.resize(lzw.size() + junk, 0x00);
                check(tail, n + 1, true, "short, then junk bytes:", junk);
            }
            check(lzw, n, true, "whole", 0);
        }
    }
    // The image data's one-shot call, the same way.
    for (unsigned cs : {2u, 4u}) {
        const Bytes idx = gif_indices::Indices(16, cs, 5);
        const Bytes data = rivurov::encode_gif_image(idx, cs);
        for (std::size_t more = 1; more <= 3; ++more) {
            try {
                rivurov::decode_gif_image(data, idx.size() + more);
                ADD_FAILURE() << "no error";
            } catch (Error &e) {
                EXPECT_EQ(e.kind(), Error::Kind::short_stream);
                EXPECT_EQ(e.data(), idx);
            }
        }
    }
}

// One Decoder for many images, as a GIF reader keeps it: each stream is
// decoded as a fresh Decoder would, whether the one before had a pixel
// count or not, ended on a byte boundary or inside one.
TEST(CppGif, IndicesDecoderReusedAcrossStreams) {
    using gif_indices::Indices;
    for (unsigned cs : {2u, 3u, 4u, 8u}) {
        rivurov::Decoder reused(Format::gif_indices(cs));
        const std::size_t sizes[] = {9001, 40003, 17, 12288, 5, 30001, 4, 8195};
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
                const std::size_t n = sizes[i];
                const bool sized = (i + static_cast<std::size_t>(round)) % 2 == 0;
                SCOPED_TRACE(testing::Message() << "code size " << cs << ", " << n << " pixels" << (sized ? ", sized" : ""));
                const Bytes idx = Indices(n, cs, cs * 31 + static_cast<uint32_t>(n));
                const Bytes lzw = rivurov::encode(idx, Format::gif_indices(cs));
                ASSERT_EQ(reused.decode_all(lzw, sized ? n : rivurov::unknown_size), idx);
                // Streaming, after a reset to the same format.
                reused.reset(Format::gif_indices(cs));
                if (!sized) reused.expect(n);
                EXPECT_EQ(StreamDecode(reused, lzw, kCuts[3]), idx) << (sized ? "unsized" : "sized") << ", streaming";
                reused.reset();
                if (round == 1 && i % 3 == 0) {
                    // A stream given up part-way: the next one starts clean.
                    Bytes part(n / 2 + 1);
                    reused.decode(rivurov::ByteView(lzw).subspan(0, lzw.size() / 2), part);
                }
            }
        }
    }
}

// One Decoder reset from code size to code size: packed indices (code
// sizes 2 and 4) at a known size leave nothing for an unpacked next format.
TEST(CppGif, IndicesDecoderResetToAnotherCodeSize) {
    using gif_indices::Indices;
    const std::size_t n = 30001;  // enough pixels to unpack a byte at a time
    for (unsigned from = 2; from <= 8; ++from) {
        rivurov::Decoder d(Format::gif_indices(from));
        for (unsigned to = 2; to <= 8; ++to) {
            SCOPED_TRACE(testing::Message() << "code size " << from << ", then " << to);
            const Bytes first = Indices(n, from, from * 13);
            ASSERT_EQ(d.decode_all(rivurov::encode(first, Format::gif_indices(from)), n), first);
            d.reset(Format::gif_indices(to));
            const Bytes next = Indices(n, to, to * 17 + 1);
            EXPECT_EQ(d.decode_all(rivurov::encode(next, Format::gif_indices(to)), n), next);
            d.reset(Format::gif_indices(from));
        }
    }
}

TEST(CppGif, SmallestCodeSize) {
    const struct {
        Bytes idx;
        unsigned size;
    } cases[] = {{{}, 2}, {{0, 1}, 2}, {{3}, 2}, {{4}, 3}, {{7, 0}, 3}, {{8}, 4}, {{15}, 4},
                 {{16}, 5}, {{31, 1}, 5}, {{32}, 6}, {{63}, 6}, {{64}, 7}, {{127}, 7}, {{128}, 8}, {{1, 255}, 8}};
    for (const auto &c : cases) EXPECT_EQ(rivurov::gif_code_size_for(c.idx), c.size) << int{c.idx.empty() ? -1 : c.idx.back()};
}

// An index the code size cannot hold: everything before it is encoded,
// the call throws with consumed() at it; finish() then ends the stream
// before it, or the caller goes on with the index fixed or dropped.
TEST(CppGif, IndexBeyondTheCodeSize) {
    for (unsigned cs : {2u, 3u, 4u, 5u, 7u}) {
        for (std::size_t bad : {0u, 1u, 5000u, 9998u}) {
            for (int then = 0; then < 3; ++then) {
                SCOPED_TRACE(testing::Message() << "code size " << cs << ", index " << bad << ", then " << then);
                Bytes idx = gif_indices::Indices(9999, cs, cs + static_cast<uint32_t>(bad));
                const uint8_t good = idx[bad];
                idx[bad] = static_cast<uint8_t>(1u << cs);
                rivurov::Encoder enc(Format::gif_indices(cs));
                Bytes out(100000);
                std::size_t made = 0;
                try {
                    enc.encode(idx, out);
                    ADD_FAILURE() << "no error";
                } catch (Error &e) {
                    EXPECT_EQ(e.kind(), Error::Kind::usage);
                    EXPECT_EQ(e.consumed(), bad);
                    EXPECT_EQ(e.offset(), bad);
                    made = e.produced();
                }
                Bytes want(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(bad));
                if (then == 1) {  // fixed
                    idx[bad] = good;
                    want = idx;
                } else if (then == 2) {  // dropped
                    want.insert(want.end(), idx.begin() + static_cast<std::ptrdiff_t>(bad) + 1, idx.end());
                }
                if (then != 0) {
                    const std::size_t from = then == 1 ? bad : bad + 1;
                    const rivurov::Progress p =
                        enc.encode(rivurov::ByteView(idx).subspan(from), rivurov::MutableByteView(out).subspan(made));
                    EXPECT_EQ(p.status, Status::need_input);
                    made += p.produced;
                }
                const rivurov::Progress p = enc.finish(rivurov::MutableByteView(out).subspan(made));
                EXPECT_EQ(p.status, Status::finished);
                made += p.produced;
                out.resize(made);
                EXPECT_EQ(out, rivurov::encode(want, Format::gif_indices(cs)));
                EXPECT_EQ(rivurov::decode(out, Format::gif_indices(cs)), want);
            }
        }
    }
}

// The GIF framing: sub-blocks of 255 bytes and the terminator, every
// length and cut, and the image reader's path from the code-size byte on.
TEST(CppGif, SubBlocksBothWays) {
    for (std::size_t n : {0u, 1u, 254u, 255u, 256u, 509u, 510u, 511u, 70000u}) {
        const Bytes stream = rivurov_test::RandomBytes(n, static_cast<uint32_t>(n) + 1);
        const Bytes framed = rivurov::gif_block(stream);
        ASSERT_EQ(framed.size(), n + (n + 254) / 255 + 1) << n;
        for (std::size_t i = 0, left = n; i < framed.size();) {
            const std::size_t len = framed[i];
            ASSERT_EQ(len, std::min<std::size_t>(255, left)) << n << " at " << i;
            i += len + 1;
            left -= len;
        }
        Bytes junk = framed;
        junk.push_back(0x3B);
        std::size_t used = 0;
        EXPECT_EQ(rivurov::gif_unblock(junk, &used), stream) << n;
        EXPECT_EQ(used, framed.size()) << n;
        // Called on the rest of a file, image by image: the stream's size
        // is allocated, not the rest's.
        Bytes file = junk;
        file.resize(file.size() + 300000, 0x2C);
        const Bytes unblocked = rivurov::gif_unblock(file);
        EXPECT_EQ(unblocked, stream) << n;
        EXPECT_LT(unblocked.capacity(), n + 300) << n;
        // A piece at a time, both ways, with outputs of 1, 2 and 300 bytes.
        for (std::size_t piece : {1u, 2u, 300u}) {
            rivurov::GifBlocker b;
            Bytes got, out(piece);
            for (std::size_t pos = 0; pos < stream.size();) {
                const rivurov::Progress p = b.block(rivurov::ByteView(stream).subspan(pos, piece), out);
                pos += p.consumed;
                got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
            }
            for (;;) {
                const rivurov::Progress p = b.finish(out);
                got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
                if (p.status == Status::finished) break;
            }
            EXPECT_EQ(got, framed) << n << ", pieces of " << piece;
            rivurov::GifUnblocker u;
            Bytes back;
            std::size_t pos = 0;
            while (!u.finished()) {
                const rivurov::Progress p = u.unblock(rivurov::ByteView(junk).subspan(pos, piece), out);
                pos += p.consumed;
                back.insert(back.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
            }
            EXPECT_EQ(back, stream) << n << ", pieces of " << piece;
            EXPECT_EQ(pos, framed.size());
        }
        if (n != 0) {
            try {
                rivurov::gif_unblock(rivurov::ByteView(framed).subspan(0, framed.size() - 1));
                ADD_FAILURE() << "no error";
            } catch (Error &e) {
                EXPECT_EQ(e.kind(), Error::Kind::truncated);
                EXPECT_EQ(e.data(), stream);
            }
        }
    }
}

TEST(CppGif, ImageDataToIndicesAndBack) {
    for (unsigned cs : {2u, 3u, 4u, 8u}) {
        for (std::size_t n : {1u, 3u, 1000u, 123457u}) {
            SCOPED_TRACE(testing::Message() << "code size " << cs << ", " << n << " pixels");
            const Bytes idx = gif_indices::Indices(n, cs, 77);
            Bytes data = rivurov::encode_gif_image(idx);
            ASSERT_EQ(data[0], rivurov::gif_code_size_for(idx));
            EXPECT_EQ(data, rivurov::encode_gif_image(idx, rivurov::gif_code_size_for(idx)));
            const std::size_t image = data.size();
            data.push_back(0x3B);  // the file goes on
            std::size_t used = 0;
            EXPECT_EQ(rivurov::decode_gif_image(data, n, &used), idx);
            EXPECT_EQ(used, image);
            used = 0;
            EXPECT_EQ(rivurov::decode_gif_image(data, rivurov::unknown_size, &used), idx);
            EXPECT_EQ(used, image);
            // The same bytes re-framed in sub-blocks of every length from 1
            // to 255, a piece at a time, into small outputs.
            const Bytes stream = rivurov::gif_unblock(rivurov::ByteView(data).subspan(1));
            Bytes odd{data[0]};
            for (std::size_t pos = 0, len = 1; pos < stream.size(); pos += len, len = len % 255 + 1) {
                const std::size_t k = std::min(len, stream.size() - pos);
                odd.push_back(static_cast<uint8_t>(k));
                odd.insert(odd.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                           stream.begin() + static_cast<std::ptrdiff_t>(pos + k));
            }
            odd.push_back(0);
            const std::size_t oddImage = odd.size();
            odd.push_back(0x21);
            for (std::size_t piece : {1u, 7u, 1000u}) {
                rivurov::GifImageDecoder g;
                if (piece == 7) g.expect(n);
                Bytes got, out(piece == 1 ? 3 : 5000);
                std::size_t pos = 0;
                for (int guard = 0; guard < 10000000 && !g.finished(); ++guard) {
                    const rivurov::ByteView in = rivurov::ByteView(odd).subspan(pos, piece);
                    const rivurov::Progress p = g.decode(in, out, pos + in.size() == odd.size());
                    pos += p.consumed;
                    got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p.produced));
                }
                EXPECT_EQ(got, idx) << "pieces of " << piece;
                EXPECT_EQ(pos, oddImage) << "pieces of " << piece;
                EXPECT_EQ(g.code_size(), data[0]);
            }
        }
    }
    // A code-size byte outside 2 to 8, a stream cut short, a stream whose
    // end code comes early with data after it (skipped).
    for (uint8_t cs : {uint8_t{0}, uint8_t{1}, uint8_t{9}, uint8_t{12}}) {
        const Bytes data = {cs, 2, 0x4C, 0x01, 0};
        try {
            rivurov::decode_gif_image(data);
            ADD_FAILURE() << "no error";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::damaged) << int{cs};
        }
    }
    const Bytes idx = gif_indices::Indices(5000, 5, 3);
    const Bytes data = rivurov::encode_gif_image(idx);
    // Without a size, with the right one, and with a hostile image
    // descriptor's (65,535 x 65,535) that the few bytes cannot fill: memory
    // follows the data decoded.
    for (std::size_t pixels : {rivurov::unknown_size, idx.size(), std::size_t{65535} * 65535}) {
        try {
            rivurov::decode_gif_image(rivurov::ByteView(data).subspan(0, data.size() / 2), pixels);
            ADD_FAILURE() << "no error";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::truncated);
            EXPECT_GT(e.data().size(), 1000u);
            EXPECT_TRUE(std::equal(e.data().begin(), e.data().end() - 1, idx.begin()));
            EXPECT_LT(e.data().capacity(), std::size_t{100} << 20) << pixels;
        }
    }
    try {
        rivurov::decode_gif_image(rivurov::encode_gif_image(Bytes{1, 2, 3}), std::size_t{65535} * 65535);
        ADD_FAILURE() << "no error";
    } catch (Error &e) {
        EXPECT_EQ(e.kind(), Error::Kind::short_stream);
        EXPECT_LT(e.data().capacity(), 1000u);
    }
    Bytes stream = rivurov::gif_unblock(rivurov::ByteView(data).subspan(1));
    const std::size_t streamSize = stream.size();
    for (int i = 0; i < 600; ++i) stream.push_back(static_cast<uint8_t>(i * 7));
    Bytes withJunk{data[0]};
    const Bytes framed = rivurov::gif_block(stream);
    withJunk.insert(withJunk.end(), framed.begin(), framed.end());
    std::size_t used = 0;
    EXPECT_EQ(rivurov::decode_gif_image(withJunk, rivurov::unknown_size, &used), idx);
    EXPECT_EQ(used, withJunk.size());
    EXPECT_GT(stream.size(), streamSize);
}

// The bound on what a stream may expand to: a small stream of long strings
// (a few kilobytes for about 2.6 megabytes).
TEST(CppDecode, ExpansionBound) {
    const Bytes data(2600000, 0x41);
    for (const Format &f : {Format::tiff(), Format::gif(8), Format::gif_indices(2)}) {
        const Bytes lzw = rivurov::encode(f.indices ? Bytes(data.size(), 1) : data, f);
        const std::size_t size = data.size();
        ASSERT_LT(lzw.size(), 10000u);
        EXPECT_EQ(rivurov::decode(lzw, f, std::nullopt, size).size(), size);
        for (std::size_t max : {size - 1, std::size_t{1000}, std::size_t{0}}) {
            try {
                rivurov::decode(lzw, f, std::nullopt, max);
                ADD_FAILURE() << "no error at " << max;
            } catch (Error &e) {
                EXPECT_EQ(e.kind(), Error::Kind::too_large) << max;
                EXPECT_EQ(e.data().size(), max);
            }
        }
        // An expected size is bound enough.
        EXPECT_EQ(rivurov::decode(lzw, f, size, 10).size(), size);
        // Streaming: Decoder::limit, with the output given in large spans.
        rivurov::Decoder dec(f);
        dec.limit(50000);
        Bytes out(1 << 20);
        try {
            dec.decode(lzw, out, true);
            ADD_FAILURE() << "no error";
        } catch (Error &e) {
            EXPECT_EQ(e.kind(), Error::Kind::too_large);
            EXPECT_EQ(e.produced(), 50000u);
        }
    }
    EXPECT_EQ(rivurov::default_max_size, std::size_t{1} << 30);
}

// The end of our own streams: when the last data code goes out just before
// a width growth, the end code is one bit narrower than the width rule
// says. Every layer that knows its input is complete takes it as the end,
// so decode(encode(x)) without an expected size is x for every x. For
// every growth of every order and depth (TIFF: the encoder's next entry
// 511, 1023, 2047; GIF: 2^w from the first width to 11 bits) an input is
// found, a byte at a time, whose stream ends so with the end code on the
// stream's last bit, and one with fill bits after it, wherever the widths
// allow (each full table before moves the end by the same number of bits);
// then every length of a sweep.
TEST(CppDecode, OwnStreamsEndAtEveryWidthGrowth) {
    struct Case {
        const char *name;
        Format f;
        int symbolBits;  // of the code space
        bool packed;
    };
    std::vector<Case> cases = {{"tiff", Format::tiff(), 8, false},
                               {"tiff predictor", Format::tiff_predictor(8, 3, 7), 8, false}};
    for (unsigned bits = 1; bits <= 8; ++bits)
        cases.push_back({"gif", Format::gif(bits), bits == 1 ? 2 : static_cast<int>(bits), bits == 1 || bits == 2 || bits == 4});
    auto input = [](const Case &c, std::size_t n, uint32_t seed) {
        Bytes v = rivurov_test::RandomBytes(n, seed);
        if (!c.packed && c.f.order == rivurov::Order::gif)
            for (uint8_t &x : v) x = static_cast<uint8_t>(x & ((1u << c.f.bits_per_sample) - 1));
        return v;
    };
    for (const Case &c : cases) {
        const bool tiff = c.f.order != rivurov::Order::gif;
        const int initial = c.symbolBits + 1, first = (1 << c.symbolBits) + 2;
        // The width of a code the encoder writes while its next entry is e.
        auto width = [&](int e) {
            int w = 0;
            while ((1 << w) <= (tiff ? e : e - 1)) ++w;
            return std::min(12, std::max(initial, w));
        };
        auto sum = [&](int from, int to) {
            int b = 0;
            for (int e = from; e <= to; ++e) b += width(e);
            return b;
        };
        const int table = sum(first, 4096) + 12;  // a full table and its clear code
        std::vector<int32_t> growths;
        if (tiff) {
            growths = {511, 1023, 2047};
        } else {
            for (int w = initial; w <= 11; ++w) growths.push_back(int32_t{1} << w);
        }
        for (int32_t g : growths) {
            for (bool exact : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << c.f.bits_per_sample << ", next entry " << g
                                                << (exact ? ", end code on the last bit" : ", fill bits"));
                bool possible = false;
                for (int k = 0; k < 8; ++k) possible |= ((initial + k * table + sum(first, g) + width(g)) % 8 == 0) == exact;
                Bytes data;
                for (uint32_t seed = 1; seed <= 12 && data.empty(); ++seed) {
                    const Bytes all = input(c, 60000, seed);
                    rivurov::Encoder enc(c.f);
                    Bytes out(200000);
                    std::size_t made = 0;
                    // A byte at a time near the growth and near a full
                    // table, in steps of about 100 symbols elsewhere.
                    const std::size_t step = c.packed ? 100 * c.f.bits_per_sample / 8 : 100;
                    for (std::size_t n = 0; n < all.size();) {
                        const int32_t next = enc.record().nextCode;
                        const bool near = (next >= g - 250 && next <= g) || next > 4096 - 250;
                        const std::size_t k = near ? 1 : std::min(step, all.size() - n);
                        made += enc.encode(rivurov::ByteView(all).subspan(n, k), rivurov::MutableByteView(out).subspan(made)).produced;
                        n += k;
                        const KelLzwRecord &r = enc.record();
                        if (r.nextCode == g && ((r.bitCount + 2 * r.codeWidth) % 8 == 0) == exact) {
                            data.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
                            break;
                        }
                    }
                }
                ASSERT_EQ(!data.empty(), possible);
                if (data.empty()) continue;
                const Bytes lzw = rivurov::encode(data, c.f);
                EXPECT_EQ(rivurov::decode(lzw, c.f), data);
                for (const Cutter &cut : {kCuts[2], kCuts[3], kCuts[11]}) {
                    rivurov::Decoder dec(c.f);
                    EXPECT_EQ(StreamDecode(dec, lzw, cut), data) << "cut " << cut.seed;
                }
                // The input's end said apart from its last bytes.
                rivurov::Decoder dec(c.f);
                Bytes out(data.size() + 10);
                const rivurov::Progress a = dec.decode(lzw, out, false);
                const rivurov::Progress b = dec.decode(rivurov::ByteView(lzw).subspan(a.consumed),
                                                       rivurov::MutableByteView(out).subspan(a.produced), true);
                EXPECT_EQ(b.status, Status::finished);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(a.produced + b.produced)), data);
            }
        }
        // Every length up to 700 bytes.
        for (std::size_t n = 0; n <= 700; ++n) {
            const Bytes data = input(c, n, static_cast<uint32_t>(n) + 77);
            ASSERT_EQ(rivurov::decode(rivurov::encode(data, c.f), c.f), data) << c.name << " " << c.f.bits_per_sample << ", " << n;
        }
    }
    // One byte a pixel at code sizes 2 and 4 too.
    for (unsigned cs : {2u, 4u}) {
        for (std::size_t n = 0; n <= 3000; ++n) {
            Bytes data = rivurov_test::RandomBytes(n, static_cast<uint32_t>(n));
            for (uint8_t &x : data) x = static_cast<uint8_t>(x & ((1u << cs) - 1));
            ASSERT_EQ(rivurov::decode(rivurov::encode(data, Format::gif_indices(cs)), Format::gif_indices(cs)), data) << cs << ", " << n;
        }
    }
}
