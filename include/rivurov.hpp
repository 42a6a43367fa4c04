/*
 * rivurov.hpp: the C++ interface of rivurov (C++17, header-only, over the C
 * functions of rivurov.h, which it uses exactly as documented there).
 *
 *   #include <rivurov.hpp>
 *
 *   // A TIFF strip: LZW, Predictor 2, 8-bit RGB, `width` pixels a row.
 *   std::vector<uint8_t> pixels = rivurov::decode(
 *       strip, rivurov::Format::tiff_predictor(8, 3, width), expected_bytes);
 *
 *   // A GIF image at 4 bits a pixel: packed two pixels a byte, rows start
 *   // on byte boundaries.
 *   std::vector<uint8_t> lzw = rivurov::encode(packed, rivurov::Format::gif(4, width));
 *
 * What is here:
 *   - Format: order (tiff, tiff_predictor, gif), bits per sample, samples
 *     per pixel, pixels per row; Format::gif_indices for one GIF palette
 *     index per byte at every code size.
 *   - Decoder and Encoder: one context each, movable, not copyable. The
 *     constructor sets the context up (one table block), the destructor
 *     releases it, reset() starts the next stream. Streaming calls take
 *     input and output of any size and report what they consumed and
 *     produced; decode_all/encode_all and the free functions decode() and
 *     encode() do a whole stream into a std::vector.
 *   - GIF images: decode_gif_image / encode_gif_image between the bytes
 *     after an image descriptor and its indices, GifImageDecoder for the
 *     same a piece at a time, GifBlocker / GifUnblocker / gif_block /
 *     gif_unblock between data sub-blocks and a bare stream.
 *   - Predictor passes over decoded rows for the layouts the decoder does
 *     not undo itself: horizontal differencing (TIFF Predictor 2) at 8, 16,
 *     32 and 64 bits per sample in either byte order, and the floating-point
 *     predictor (TIFF Predictor 3) at 16, 32 and 64 bits; each with its
 *     forward transform for writers.
 *
 * Errors. Every failure is a rivurov::Error (derived from
 * std::runtime_error), thrown; nothing else is reported any other way.
 * Error::kind() says what happened:
 *   damaged       the stream holds an invalid code; offset() is the input
 *                 byte (counted from 0) in which the decoder met it.
 *   truncated     the input ended before the end-of-information code (and
 *                 before the expected size, when one was given).
 *   short_stream  the end-of-information code came before the expected
 *                 size was reached.
 *   usage         a call the interface does not allow (an unsupported
 *                 layout, a row too long for the C interface, input not
 *                 presented again as required, a call after a failure),
 *                 or a GIF index the code size cannot hold given to an
 *                 encoder (offset(): its place in the encoder's input).
 *   no_memory     the table block could not be allocated.
 *   too_large     a stream without an expected size decodes to more than
 *                 the limit (max_size, Decoder::limit(); 1 GiB by default
 *                 for the calls that return a vector); data() holds the
 *                 bytes up to the limit.
 * The bytes decoded before a failure are never lost: the one-shot calls
 * put them into Error::data() (take them with take_data()); the streaming
 * calls have written them into your output span, and Error::produced()
 * says how many (Error::consumed() how much of your input was taken).
 * A damaged stream is always an error, never a silently short result.
 *
 * Expected size. decode(in, format, n) and Decoder::expect(n) stop once n
 * bytes are out, the way TIFF readers treat a strip whose size they know:
 * a strip whose end code is missing, narrow or followed by junk still gives
 * its n bytes, and nothing after the n-th byte is read. A strip that gives
 * fewer ends in short_stream (end code seen) or truncated (input ran out),
 * with the bytes it gave kept.
 *
 * Input pieces. The C interface takes buffers below 65,536 bytes and tests
 * for writers' narrow end codes at the end of every input piece other than
 * one of exactly 8,192 or 32,000 bytes. The Decoder therefore feeds the
 * stream in pieces of 32,000 bytes (8,192 where needed) and only the final
 * piece, once you have said the input is complete, in another size. Input
 * that cannot yet be cut that way (up to 40,192 bytes not known to be the
 * last) is copied into a carry buffer of that size owned by the Decoder and
 * counted as consumed. The one stream length that cannot be cut so is
 * 8,192 bytes exactly; its narrow end code the Decoder finds itself.
 *
 * End of the stream. A writer whose last data code goes out just before a
 * width growth writes the end code one bit narrower than the width rule
 * says; this library's encoders do so too. When the stream's last bit ends
 * that end code, the C decoder holds it as the start of a wider code and
 * asks for more input. Once you have said the input is complete, the
 * Decoder takes it as the end (in every order and depth), so
 * decode(encode(x)) is x without an expected size too.
 *
 * Memory. The streaming calls allocate nothing; the calls that return a
 * std::vector allocate it, and an Error its message. Each object sets up one
 * table block at construction. The C interface releases an encoder's block
 * when it ends a stream, so Encoder::reset() after finish() sets up a new
 * one; Decoder::reset() keeps its block (unless a stream stopped inside a
 * row of packed or predicted pixels).
 *
 * Threads: one object per thread at a time; separate objects are
 * independent.
 */
#ifndef RIVUROV_HPP
#define RIVUROV_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rivurov.h"

namespace rivurov {

// ------------------------------------------------------------------ views

// A view of contiguous bytes (pointer and size), built from a pointer and a
// size, a C array, or any container with data() and size() (std::vector,
// std::array, std::span, ...). Span<const uint8_t> accepts Span<uint8_t>.
template <class T>
class Span {
public:
    constexpr Span() noexcept = default;
    constexpr Span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr Span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    template <class C,
              class = std::enable_if_t<
                  !std::is_same_v<std::remove_cv_t<std::remove_reference_t<C>>, Span> &&
                  std::is_convertible_v<decltype(std::data(std::declval<C &>())), T *> &&
                  std::is_convertible_v<decltype(std::size(std::declval<C &>())), std::size_t>>>
    constexpr Span(C &&c) noexcept : data_(std::data(c)), size_(std::size(c)) {}

    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    // The bytes from `offset` on (at most `count` of them); an offset past
    // the end gives an empty view.
    constexpr Span subspan(std::size_t offset, std::size_t count = static_cast<std::size_t>(-1)) const noexcept {
        if (offset > size_) offset = size_;
        const std::size_t rest = size_ - offset;
        return Span(data_ + offset, count < rest ? count : rest);
    }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

using ByteView = Span<const uint8_t>;
using MutableByteView = Span<uint8_t>;

// ------------------------------------------------------------------ errors

class Error : public std::runtime_error {
public:
    enum class Kind { damaged, truncated, short_stream, usage, no_memory, too_large };

    Error(Kind kind, int32_t code, uint64_t offset, const std::string &message)
        : std::runtime_error("rivurov: " + message), kind_(kind), code_(code), offset_(offset) {}

    Kind kind() const noexcept { return kind_; }
    // The C result code behind the failure: LZW_ERR_CODE (damaged, or a
    // call the C interface refused), LZW_NEED_INPUT (truncated),
    // LZW_END_OF_DATA (short_stream), LZW_ERR_NO_MEMORY, or LZW_OK where the
    // C interface was not asked (usage errors found by this interface).
    int32_t code() const noexcept { return code_; }
    // The input byte, counted from the start of the stream, where it went
    // wrong: damaged: the byte in which the invalid code ended; truncated
    // and short_stream: the stream bytes read.
    uint64_t offset() const noexcept { return offset_; }
    // Streaming calls: what the failing call took from your input and wrote
    // into your output span before the failure.
    std::size_t consumed() const noexcept { return consumed_; }
    std::size_t produced() const noexcept { return produced_; }
    // One-shot calls: every byte decoded before the failure.
    const std::vector<uint8_t> &data() const noexcept {
        static const std::vector<uint8_t> none;
        return data_ ? *data_ : none;
    }
    std::vector<uint8_t> take_data() noexcept {
        return data_ ? std::move(*data_) : std::vector<uint8_t>();
    }

    static const char *kind_name(Kind k) noexcept {
        switch (k) {
        case Kind::damaged: return "damaged";
        case Kind::truncated: return "truncated";
        case Kind::short_stream: return "short";
        case Kind::usage: return "usage";
        case Kind::no_memory: return "no memory";
        case Kind::too_large: return "too large";
        }
        return "?";
    }

    // Used by the interface to attach the progress and the data.
    void set_progress(std::size_t consumed, std::size_t produced) noexcept {
        consumed_ = consumed;
        produced_ = produced;
    }
    void set_data(std::vector<uint8_t> data) {
        data_ = std::make_shared<std::vector<uint8_t>>(std::move(data));
    }

private:
    Kind kind_;
    int32_t code_;
    uint64_t offset_;
    std::size_t consumed_ = 0;
    std::size_t produced_ = 0;
    std::shared_ptr<std::vector<uint8_t>> data_;
};

namespace detail {
[[noreturn]] inline void usage(const std::string &message) {
    throw Error(Error::Kind::usage, LZW_OK, 0, message);
}
}  // namespace detail

// ------------------------------------------------------------------ format

enum class Order : uint8_t {
    gif = LZW_MODE_GIF,                        // GIF89a order (mode 1)
    tiff = LZW_MODE_TIFF,                      // TIFF order (mode 2)
    tiff_predictor = LZW_MODE_TIFF_PREDICTOR,  // TIFF order, Predictor 2 undone / applied
};

// How a TIFF strip's LZW is written. Very old TIFF writers stored the
// codes least significant bit first and widened them without the early
// change: the GIF order at 8 bits. TIFF readers tell such strips by their
// first two bytes (is_old_style_tiff_lzw), and so does the Decoder by
// default; the Encoder writes the standard form only.
enum class TiffLzw : uint8_t {
    detect,     // by the strip's first two bytes
    standard,   // TIFF 6.0
    old_style,  // GIF order at 8 bits in a TIFF strip
};

// A strip that begins as an old-style one: 0x00, then a byte whose lowest
// bit is 1 (the clear code written least significant bit first).
inline bool is_old_style_tiff_lzw(Span<const uint8_t> first_bytes) noexcept {
    return first_bytes.size() >= 2 && first_bytes[0] == 0 && (first_bytes[1] & 1) != 0;
}

// What a stream holds.
//   tiff:            bytes; the other fields are not used.
//   tiff_predictor:  rows of row_pixels pixels of samples_per_pixel samples
//                    of bits_per_sample bits, horizontally differenced. The
//                    Decoder undoes the differencing for 8-bit samples (any
//                    number per pixel) and for 1-, 2- and 4-bit single
//                    samples (packed, rows on byte boundaries); the Encoder
//                    applies it for 8-bit samples. Wider samples: use
//                    Order::tiff and the predictor passes below.
//   gif:             symbols of bits_per_sample = 1 to 8 bits; at 1, 2 and 4
//                    they are packed several to a byte, first pixel in the
//                    most significant bits, and with row_pixels set every
//                    row starts on a byte boundary (0: no rows); at 3, 5,
//                    6, 7 and 8 one byte each, below 2^bits.
//                    With `indices` (Format::gif_indices): one index byte
//                    per pixel at every code size, 2 to 8 (bits_per_sample
//                    is the code size; 1 counts as 2); row_pixels unused.
struct Format {
    Order order = Order::tiff;
    unsigned bits_per_sample = 8;
    unsigned samples_per_pixel = 1;
    std::size_t row_pixels = 0;  // at most 65,535 (the C record's field)
    bool indices = false;        // gif: one byte per pixel at every code size
    TiffLzw tiff_lzw = TiffLzw::detect;  // tiff, tiff_predictor: decoding only

    static Format tiff() { return Format{}; }
    static Format tiff_predictor(unsigned bits, unsigned samples, std::size_t row_pixels) {
        return Format{Order::tiff_predictor, bits, samples, row_pixels};
    }
    static Format gif(unsigned bits = 8, std::size_t row_pixels = 0) {
        return Format{Order::gif, bits, 1, row_pixels};
    }
    // A GIF image's LZW data at its minimum code size (2 to 8), one palette
    // index per byte in and out. At 2 and 4 the Decoder unpacks what the
    // packed C decoder gives and the Encoder packs for the packed C
    // encoder. Give the Decoder the pixel count (expect(), the expected
    // size, decode_gif_image's `pixels`) where it is known: without it each
    // pixel takes a byte of its own in the C decoder, so that no padding
    // can pass for a pixel, at a fifth of the speed or less (so do images
    // below 8,192 pixels). With it, the padding of the last packed byte is
    // cut where the pixels end: a stream cut short, an end code in the
    // stream's last four bytes (at codes of 8 bits or more), and in the
    // one-shot calls every stream (one that ended early or damaged is
    // decoded again a pixel a byte), so that an image short of its count
    // by a single pixel is reported short. The streaming calls can still
    // count up to a byte's padding as pixels when an invalid code or an
    // early end code comes before the stream's last bytes.
    // (1 counts as 2.)
    static Format gif_indices(unsigned code_size) {
        Format f{Order::gif, code_size, 1, 0};
        f.indices = true;
        return f;
    }
};

// The smallest GIF code size (2 to 8) that holds every index.
inline unsigned gif_code_size_for(Span<const uint8_t> indices) noexcept {
    unsigned all = 0;
    for (uint8_t v : indices) all |= v;
    unsigned size = 2;
    while (size < 8 && (all >> size) != 0) ++size;
    return size;
}

// Bytes in one row of `pixels` pixels (rows on byte boundaries).
inline std::size_t row_bytes(std::size_t pixels, unsigned bits_per_sample, unsigned samples_per_pixel = 1) {
    return (pixels * bits_per_sample * samples_per_pixel + 7) / 8;
}

// Unknown size, for the expected-size arguments.
inline constexpr std::size_t unknown_size = static_cast<std::size_t>(-1);

// The bound on what a stream without an expected size may decode to in the
// calls that return a vector (one LZW code stands for up to 4,094 bytes, so
// a few kilobytes of input can ask for gigabytes).
inline constexpr std::size_t default_max_size = std::size_t{1} << 30;

// Why a streaming call returned.
enum class Status {
    need_input,   // all input taken; give more (or say it was the last)
    output_full,  // the output span is full; give more room
    finished,     // the stream is complete (end code, expected size, or encoder ended)
};

struct Progress {
    std::size_t consumed = 0;  // bytes of the input taken by this call
    std::size_t produced = 0;  // bytes written at the start of the output span
    Status status = Status::need_input;
};

namespace detail {

constexpr std::size_t kMaxBuffer = 65535;  // the C interface's buffer limit
constexpr std::size_t kQuietPiece = 32000;  // input pieces read without the end tests
constexpr std::size_t kShortQuietPiece = 8192;
// Input held back until more of the stream (or its end) is known: a piece
// of 32,000 bytes goes out only while more than 8,192 bytes follow it, so
// that the final piece never has to be 8,192 bytes long.
constexpr std::size_t kCarryBytes = kQuietPiece + kShortQuietPiece;
constexpr std::size_t kUnpackBytes = 16384;  // packed GIF indices per C call
// Packed GIF indices of images below this size are decoded a pixel a byte
// even at a known size.
constexpr std::size_t kExactPixels = 8192;
// ... and the last bytes of their stream go to the C decoder one at a time.
constexpr std::size_t kTailBytes = 4;

// The most bytes that `in_bytes` bytes of LZW codes of at least
// `min_width` bits can decode to: they hold at most 8n / w codes, the k-th
// code after a clear code stands for at most k bytes and none for more
// than 4,096, and a packed layout never takes more than a byte a symbol
// (plus one padded byte). The one-shot calls size their first buffer by
// it, so that a size taken from a header cannot ask for more memory than
// the data can fill.
inline std::size_t decoded_bound(std::size_t in_bytes, unsigned min_width) noexcept {
    const uint64_t codes = static_cast<uint64_t>(in_bytes) * 8 / min_width;
    if (codes > (uint64_t{1} << 40)) return static_cast<std::size_t>(-1);
    const uint64_t ramp = std::min<uint64_t>(codes, 4096);
    const uint64_t bytes = ramp * (ramp + 1) / 2 + (codes - ramp) * 4096 + 8;
    return bytes > static_cast<uint64_t>(static_cast<std::size_t>(-1)) ? static_cast<std::size_t>(-1)
                                                                         : static_cast<std::size_t>(bytes);
}

inline bool mode3_layout(unsigned bits, unsigned samples, std::size_t row) {
    const unsigned bpp = bits * samples;
    switch (bpp) {
    case 1: case 2: case 4: return samples == 1 && (row + 8 / bpp - 1) / (8 / bpp) * (8 / bpp) <= 65535;
    case 8: case 24: case 32: return bits == 8 && row * (bpp / 8) <= 65535;
    default: return false;
    }
}

inline void check_format(const Format &f, bool encoder) {
    if (f.row_pixels > 65535) usage("row_pixels above 65,535: the record's row field is 16 bits");
    if (f.indices && f.order != Order::gif) usage("one index per byte is a GIF-order layout");
    if (f.order != Order::gif && f.tiff_lzw == TiffLzw::old_style) {
        if (encoder) usage("the Encoder writes standard TIFF LZW only");
        if (f.order == Order::tiff_predictor && f.bits_per_sample != 8)
            usage("old-style TIFF LZW with the predictor: 8-bit samples only");
    }
    switch (f.order) {
    case Order::tiff: return;
    case Order::gif:
        if (f.bits_per_sample < 1 || f.bits_per_sample > 8)
            usage("GIF order takes 1 to 8 bits per sample, not " + std::to_string(f.bits_per_sample));
        if (f.samples_per_pixel != 1) usage("GIF order takes one sample per pixel");
        return;
    case Order::tiff_predictor:
        if (f.row_pixels == 0) usage("TIFF order with predictor needs row_pixels");
        if (f.samples_per_pixel == 0) usage("samples_per_pixel must be at least 1");
        if (f.bits_per_sample == 8) {
            if (std::size_t{f.samples_per_pixel} * f.row_pixels > (std::size_t{1} << 31))
                usage("row too long");
            return;
        }
        if (!encoder && mode3_layout(f.bits_per_sample, f.samples_per_pixel, f.row_pixels)) return;
        usage(std::string("TIFF order with predictor: ") + (encoder ? "the Encoder differences 8-bit samples" : "the Decoder undoes 8-bit samples and single 1-, 2- or 4-bit samples") +
              ", not " + std::to_string(f.bits_per_sample) + " x " + std::to_string(f.samples_per_pixel) +
              " bits; use Order::tiff and the predictor passes");
    }
    usage("unknown order");
}

// GIF indices at code size 2 or 4 against the packed layout of the C
// interface: `per` indices a byte (8 / bits), or one a byte in its top bits
// (rows of one pixel).
template <unsigned kBits, unsigned kPer>
inline void unpack_indices_at(const uint8_t *src, std::size_t n, uint8_t *dst) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = src[i];
        for (unsigned j = 0; j < kPer; ++j)
            dst[i * kPer + j] = static_cast<uint8_t>((b >> (8 - kBits * (j + 1))) & ((1u << kBits) - 1));
    }
}
inline void unpack_indices(const uint8_t *src, std::size_t n, unsigned bits, unsigned per, uint8_t *dst) noexcept {
    if (bits == 2) {
        if (per == 1) {
            unpack_indices_at<2, 1>(src, n, dst);
        } else {
            unpack_indices_at<2, 4>(src, n, dst);
        }
    } else if (per == 1) {
        unpack_indices_at<4, 1>(src, n, dst);
    } else {
        unpack_indices_at<4, 2>(src, n, dst);
    }
}

// Running horizontal differencing of 8-bit samples, `lanes` samples per
// pixel, carried across calls. Undo: each byte adds the output byte `lanes`
// places before it in its row.
class ByteDifferencer {
public:
    ByteDifferencer() = default;
    ByteDifferencer(std::size_t lanes, std::size_t row) : prev_(lanes, 0), lanes_(lanes), row_(row * lanes) {}
    bool active() const noexcept { return lanes_ != 0; }
    void restart() noexcept {
        pos_ = 0;
        lane_ = 0;
        std::fill(prev_.begin(), prev_.end(), uint8_t{0});
    }
    void undo(uint8_t *p, std::size_t n) noexcept { run<true>(p, p, n); }
    void apply(const uint8_t *src, uint8_t *dst, std::size_t n) noexcept { run<false>(src, dst, n); }

private:
    template <bool Undo>
    void run(const uint8_t *src, uint8_t *dst, std::size_t n) noexcept {
        uint8_t *prev = prev_.data();
        while (n != 0) {
            if (pos_ == 0) std::fill(prev_.begin(), prev_.end(), uint8_t{0});
            std::size_t k = std::min(n, row_ - pos_);
            for (std::size_t i = 0; i < k; ++i) {
                const uint8_t v = src[i];
                if constexpr (Undo) {
                    prev[lane_] = static_cast<uint8_t>(v + prev[lane_]);
                    dst[i] = prev[lane_];
                } else {
                    dst[i] = static_cast<uint8_t>(v - prev[lane_]);
                    prev[lane_] = v;
                }
                if (++lane_ == lanes_) lane_ = 0;
            }
            src += k;
            dst += k;
            n -= k;
            pos_ += k;
            if (pos_ == row_) {
                pos_ = 0;
                lane_ = 0;
            }
        }
    }

    std::vector<uint8_t> prev_;
    std::size_t lanes_ = 0, row_ = 0, pos_ = 0, lane_ = 0;
};

}  // namespace detail

// ------------------------------------------------------------------ decoder

class GifImageDecoder;

class Decoder {
    friend class GifImageDecoder;

public:
    explicit Decoder(const Format &format = Format{}) : format_(format) {
        detail::check_format(format_, false);
        old_style_ = explicit_old_style(format_);
        setup();
        carry_.reset(new uint8_t[detail::kCarryBytes]);
    }
    explicit Decoder(Order order) : Decoder(Format{order}) {}
    ~Decoder() { release(); }

    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    Decoder(Decoder &&o) noexcept { take(o); }
    Decoder &operator=(Decoder &&o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }

    const Format &format() const noexcept { return format_; }

    // Start the next stream on the same table block (KelLzwDecodeInitNoMalloc).
    // A stream that stopped inside a row of packed or predicted pixels sets
    // the context up afresh instead, so that the next stream starts a row.
    void reset() {
        live();
        if (old_style_ != explicit_old_style(format_)) {
            // The last strip was found old-style: the next starts as asked.
            old_style_ = explicit_old_style(format_);
            release();
            setup();
        } else if ((rec_.rowPixels != 0 && rec_.pixelCount != 0) ||
                   (format_.order == Order::gif && rec_.samplesPerPixel != 0)) {
            release();
            setup();
        } else {
            KelLzwDecodeInitNoMalloc(&rec_);
        }
        carry_off_ = carry_fill_ = 0;
        piece_in_carry_ = started_ = false;
        wants_input_ = true;
        phase_ = Phase::running;
        piece_base_ = produced_ = 0;
        expected_ = unknown_size;
        bytes_.restart();
        pending_off_ = pending_len_ = 0;
        places_ = 0;
        end_at_ = unknown_end;
        final_byte_ = ambiguous_ = false;
    }
    // Like reset(), with another format (set up afresh when the order changes).
    void reset(const Format &format) {
        detail::check_format(format, false);
        live();
        const bool same_setup = format.order == format_.order && mode_for(format) == mode_for(format_) &&
                                format.bits_per_sample == format_.bits_per_sample &&
                                format.samples_per_pixel == format_.samples_per_pixel &&
                                format.indices == format_.indices && format.tiff_lzw == format_.tiff_lzw &&
                                old_style_ == explicit_old_style(format_);
        format_ = format;
        old_style_ = explicit_old_style(format_);
        if (!same_setup) {
            release();
            setup();
        } else {
            configure_rows();
        }
        reset();
    }

    // Stop after n bytes of output (the expected size of a TIFF strip).
    // Call before the first decode of the stream.
    void expect(std::size_t n) noexcept { expected_ = n; }

    // A stream without an expected size that would decode to more than n
    // bytes fails with Error::Kind::too_large once n bytes are out (the
    // n bytes are delivered, nothing after them). unknown_size: no bound,
    // the streaming calls' default; decode_all() takes its own bound. Kept
    // across reset().
    void limit(std::size_t n) noexcept { limit_ = n; }
    std::size_t limit() const noexcept { return limit_; }

    // Decode as much as fits. Input: the stream's next bytes, beginning with
    // the bytes the previous call did not consume. last_input: `in` ends the
    // stream's input (an empty span may say so). Returns what was taken and
    // written and why it stopped; throws Error (see the top of this file).
    Progress decode(ByteView in, MutableByteView out, bool last_input = false) {
        live();
        if (phase_ == Phase::finished) return Progress{0, 0, Status::finished};
        if (phase_ == Phase::failed) detail::usage("decode after a failure; reset() first");
        Call c{in, out, 0, 0};
        try {
            // The unread rest of a piece lent from the caller's buffer.
            if (started_ && !piece_in_carry_ && rec_.inLeft != 0) {
                const std::size_t left = rec_.inLeft;
                if (in.size() < left)
                    detail::usage("the input must begin with the bytes the previous call did not consume");
                if (in.data() != rec_.inNext) move_piece_to_carry(in.data());
                c.pos = left;
            }
            return run(c, last_input);
        } catch (Error &e) {
            e.set_progress(consumed(c), c.made);
            throw;
        }
    }

    // A whole stream into `out`, expecting exactly out.size() bytes (starts
    // a new stream first if this one was used). Returns out.size().
    std::size_t decode_into(ByteView in, MutableByteView out) {
        fresh();
        expect(out.size());
        decode(in, out, true);
        return out.size();
    }

    // A whole stream into a new vector, of `expected` bytes when known;
    // without, at most max_size bytes (Error::Kind::too_large past it).
    std::vector<uint8_t> decode_all(ByteView in, std::size_t expected = unknown_size,
                                    std::size_t max_size = default_max_size) {
        // Packed GIF indices whose last byte's padding could not be told
        // from pixels: the stream again, a pixel a byte, for the exact
        // count (a stream that ended short or damaged).
        try {
            std::vector<uint8_t> v = decode_all_once(in, expected, max_size);
            if (!ambiguous_) return v;
        } catch (Error &) {
            if (!ambiguous_) throw;
        }
        Decoder exact(format_);
        exact.exact_ = true;
        return exact.decode_all_once(in, expected, max_size);
    }

private:
    std::vector<uint8_t> decode_all_once(ByteView in, std::size_t expected, std::size_t max_size) {
        fresh();
        std::vector<uint8_t> v;
        std::size_t made = 0;
        struct Bound {  // limit() as it was, whatever happens
            Decoder &d;
            std::size_t was;
            ~Bound() { d.limit_ = was; }
        } bound{*this, limit_};
        limit_ = max_size;
        try {
            std::size_t cap = max_size;
            if (expected != unknown_size) {
                // An honest size gets its buffer at once; one the data
                // cannot fill (a size from a hostile header) only what
                // the data can give.
                cap = expected;
                const std::size_t first = std::min(expected, detail::decoded_bound(in.size(), min_code_width(format_)));
                if (first == expected) {
                    v.resize(expected);
                    made = decode_into(in, v);
                    return v;
                }
                expect(expected);
                v.resize(first);
            } else {
                v.resize(std::min(max_size, std::max<std::size_t>(4096, std::min<std::size_t>(in.size(), std::size_t{1} << 24) * 3)));
            }
            std::size_t used = 0;
            for (;;) {
                Progress p = decode(in.subspan(used), MutableByteView(v).subspan(made), true);
                used += p.consumed;
                made += p.produced;
                if (p.status == Status::finished) break;
                // (At the bound the decoder looks for more on its own.)
                v.resize(std::min(cap, std::max<std::size_t>(64, v.size() * 2)));
            }
            v.resize(made);
            return v;
        } catch (Error &e) {
            v.resize(made + e.produced());
            e.set_data(std::move(v));
            throw;
        }
    }

public:
    bool finished() const noexcept { return phase_ == Phase::finished; }
    // TIFF orders: the strip is read as old-style LZW (asked for, or found
    // by its first bytes once decoding began).
    bool old_style() const noexcept { return old_style_; }
    // Stream bytes read and bytes delivered so far in this stream.
    uint64_t total_in() const noexcept { return started_ ? piece_base_ + static_cast<uint64_t>(rec_.inNext - rec_.inStart) : 0; }
    uint64_t total_out() const noexcept { return produced_; }

    // The C record, for inspection.
    const KelLzwRecord &record() const noexcept { return rec_; }

private:
    enum class Phase { running, flushing, finished, failed };
    struct Call {
        ByteView in;
        MutableByteView out;
        std::size_t pos;   // bytes of `in` lent or copied
        std::size_t made;  // bytes written to `out`
    };

    // The narrowest code of a stream of this format (TIFF order and
    // old-style strips: 9 bits; GIF: the code size + 1).
    static unsigned min_code_width(const Format &f) noexcept {
        return f.order == Order::gif ? std::max(2u, std::min(8u, f.bits_per_sample)) + 1 : 9;
    }

    static bool explicit_old_style(const Format &f) noexcept {
        return f.order != Order::gif && f.tiff_lzw == TiffLzw::old_style;
    }

    static uint8_t mode_for(const Format &f) {
        // Old-style TIFF strips are GIF order at 8 bits (and the
        // differencing pass here).
        if (explicit_old_style(f)) return LZW_MODE_GIF;
        // 8-bit layouts that mode 3 does not undo run through mode 2 and the
        // differencing pass here.
        if (f.order == Order::tiff_predictor &&
            !detail::mode3_layout(f.bits_per_sample, f.samples_per_pixel, f.row_pixels))
            return LZW_MODE_TIFF;
        return static_cast<uint8_t>(f.order);
    }

    // The C interface's depth: indices at code size 2 (1 counts as 2) and
    // 4 come from its packed decoders and are unpacked here.
    static unsigned c_bits(const Format &f) noexcept {
        return f.order == Order::gif && f.indices && f.bits_per_sample == 1 ? 2 : f.bits_per_sample;
    }

    // The mode of the current setup.
    uint8_t mode_now() const noexcept { return old_style_ ? LZW_MODE_GIF : mode_for(format_); }

    void setup() {
        std::memset(&rec_, 0, sizeof rec_);
        const uint8_t mode = mode_now();
        // (A format of unpacked indices after one of packed: no stream of
        // this setup unpacks, see run().)
        unpack_bits_ = 0;
        unpack_per_ = 1;
        if (format_.order == Order::gif && format_.indices && (c_bits(format_) == 2 || c_bits(format_) == 4)) {
            unpack_bits_ = c_bits(format_);
            if (!unpack_) unpack_.reset(new uint8_t[detail::kUnpackBytes]);
        }
        if (KelLzwDecodeInit(&rec_, mode) != LZW_OK) {
            std::memset(&rec_, 0, sizeof rec_);
            throw Error(Error::Kind::no_memory, LZW_ERR_NO_MEMORY, 0, "no memory for the decoder's tables");
        }
        if ((mode == LZW_MODE_GIF && format_.order == Order::gif) || mode == LZW_MODE_TIFF_PREDICTOR) {
            if (KelLzwDecodeSetBitsPerSample(&rec_, c_bits(format_)) != LZW_OK) {
                release();
                throw Error(Error::Kind::usage, LZW_ERR_CODE, 0,
                            "this library has no GIF-order decoder for " + std::to_string(format_.bits_per_sample) +
                                " bits per sample");
            }
        }
        if (mode == LZW_MODE_TIFF_PREDICTOR) KelLzwDecodeSetSamplesPerPixel(&rec_, format_.samples_per_pixel);
        configure_rows();
    }
    void configure_rows() {
        if (mode_now() == LZW_MODE_TIFF || old_style_) {
            rec_.rowPixels = 0;
            bytes_ = format_.order == Order::tiff_predictor
                         ? detail::ByteDifferencer(format_.samples_per_pixel, format_.row_pixels)
                         : detail::ByteDifferencer();
        } else {
            // (Unpacked indices: set at the stream's first input, see lend.)
            rec_.rowPixels = unpack_bits_ ? 0 : static_cast<uint16_t>(format_.row_pixels);
            bytes_ = detail::ByteDifferencer();
        }
    }
    void release() noexcept {
        if (rec_.prefix != nullptr) KelLzwDecodeDone(&rec_);
    }
    void live() const {
        if (rec_.prefix == nullptr || !carry_) detail::usage("use of a moved-from Decoder");
    }
    void fresh() {
        // (A stream given up before its first decode may have left bytes in
        // the carry buffer.)
        if (started_ || phase_ != Phase::running || produced_ != 0 || carry_fill_ != 0) reset();
    }
    void take(Decoder &o) noexcept {
        rec_ = o.rec_;
        format_ = o.format_;
        carry_ = std::move(o.carry_);
        carry_off_ = o.carry_off_;
        carry_fill_ = o.carry_fill_;
        piece_in_carry_ = o.piece_in_carry_;
        started_ = o.started_;
        wants_input_ = o.wants_input_;
        phase_ = o.phase_;
        piece_base_ = o.piece_base_;
        produced_ = o.produced_;
        expected_ = o.expected_;
        limit_ = o.limit_;
        bytes_ = std::move(o.bytes_);
        old_style_ = o.old_style_;
        unpack_ = std::move(o.unpack_);
        unpack_bits_ = o.unpack_bits_;
        unpack_per_ = o.unpack_per_;
        std::memcpy(pending_, o.pending_, sizeof pending_);
        pending_off_ = o.pending_off_;
        pending_len_ = o.pending_len_;
        places_ = o.places_;
        end_at_ = o.end_at_;
        tail_placed_ = o.tail_placed_;
        exact_ = o.exact_;
        final_byte_ = o.final_byte_;
        ambiguous_ = o.ambiguous_;
        std::memset(&o.rec_, 0, sizeof o.rec_);
    }

    std::size_t consumed(const Call &c) const noexcept {
        // The unread rest of the piece counts once it is presented again; a
        // call refused before that consumed nothing.
        const std::size_t held = started_ && !piece_in_carry_ ? rec_.inLeft : 0;
        return c.pos > held ? c.pos - held : 0;
    }
    Progress done(const Call &c, Status s) const noexcept { return Progress{consumed(c), c.made, s}; }

    // The caller presented the unread rest of the current piece at another
    // address: keep it in the carry buffer, at the same distance from the
    // piece's end, so that the piece keeps its size.
    void move_piece_to_carry(const uint8_t *rest) {
        const std::size_t size = static_cast<std::size_t>(rec_.inEnd - rec_.inStart);
        const std::size_t left = rec_.inLeft;
        std::memcpy(carry_.get() + (size - left), rest, left);
        rec_.inStart = carry_.get();
        rec_.inNext = carry_.get() + (size - left);
        rec_.inEnd = carry_.get() + size;
        piece_in_carry_ = true;
        carry_off_ = carry_fill_ = 0;
    }

    // Size of the next input piece, `avail` bytes being at hand. Pieces
    // followed by more of the stream are 32,000 or 8,192 bytes, which the
    // decoder reads without its end tests; the final piece is neither.
    static std::size_t piece_size(std::size_t avail, bool last) noexcept {
        if (!last) return detail::kQuietPiece;
        if (avail > detail::kQuietPiece)
            return avail == detail::kQuietPiece + detail::kShortQuietPiece ? detail::kShortQuietPiece : detail::kQuietPiece;
        if (avail == detail::kQuietPiece) return detail::kShortQuietPiece;
        return avail;  // 8,192 here only for a stream of exactly that size
    }

    void stash(Call &c) {
        const std::size_t n = c.in.size() - c.pos;
        if (n == 0) return;  // an empty span may have no data() to copy from
        if (carry_off_ + carry_fill_ + n > detail::kCarryBytes) {
            std::memmove(carry_.get(), carry_.get() + carry_off_, carry_fill_);
            carry_off_ = 0;
        }
        std::memcpy(carry_.get() + carry_off_ + carry_fill_, c.in.data() + c.pos, n);
        carry_fill_ += n;
        c.pos += n;
    }

    void lend(Call &c, std::size_t size) {
        const uint8_t *p;
        if (carry_fill_ != 0) {
            if (size > carry_fill_) {
                if (carry_off_ + size > detail::kCarryBytes) {
                    std::memmove(carry_.get(), carry_.get() + carry_off_, carry_fill_);
                    carry_off_ = 0;
                }
                const std::size_t n = size - carry_fill_;
                std::memcpy(carry_.get() + carry_off_ + carry_fill_, c.in.data() + c.pos, n);
                c.pos += n;
                carry_fill_ = size;
            }
            p = carry_.get() + carry_off_;
            carry_off_ += size;
            carry_fill_ -= size;
            if (carry_fill_ == 0) carry_off_ = 0;
            piece_in_carry_ = true;
        } else {
            p = c.in.data() + c.pos;
            c.pos += size;
            piece_in_carry_ = false;
        }
        if (!started_) {
            if (format_.order != Order::gif && format_.tiff_lzw == TiffLzw::detect && !old_style_ &&
                is_old_style_tiff_lzw(ByteView(p, size))) {
                if (format_.order == Order::tiff_predictor && format_.bits_per_sample != 8)
                    fail(Error::Kind::usage, LZW_OK, 0,
                         "an old-style LZW strip with the predictor at " + std::to_string(format_.bits_per_sample) +
                             " bits per sample: only 8-bit samples are undone");
                old_style_ = true;
                release();
                setup();
            }
            KelLzwDecodeInitInputData(&rec_, static_cast<uint32_t>(size), p);
            started_ = true;
            piece_base_ = 0;
        } else {
            piece_base_ += static_cast<uint64_t>(rec_.inEnd - rec_.inStart);
            rec_.inStart = p;
            rec_.inNext = p;
            rec_.inEnd = p + size;
            rec_.inLeft = static_cast<uint16_t>(size);
        }
    }

    // Bytes the last call put at [outStart, outStart + n): through the
    // differencing pass where it runs here, then counted.
    void took(Call &c, std::size_t n) noexcept {
        if (bytes_.active()) bytes_.undo(c.out.data() + c.made, n);
        c.made += n;
        produced_ += n;
    }

    [[noreturn]] void fail(Error::Kind kind, int32_t code, uint64_t offset, const std::string &message) {
        phase_ = Phase::failed;
        throw Error(kind, code, offset, message);
    }
    void end_short() {
        if (expected_ != unknown_size && produced_ < expected_)
            fail(Error::Kind::short_stream, LZW_END_OF_DATA, total_in(),
                 "the stream ended after " + std::to_string(produced_) + " of the " + std::to_string(expected_) +
                     " bytes expected");
    }

    // Where a C call writes: the caller's span, the unpacking buffer, or a
    // byte of its own to look past the bound.
    struct Target {
        uint8_t *p;
        std::size_t size;
        bool probe;
    };

    // The bytes a C call put at the target: through the differencing pass
    // or the unpacking, then counted; past the bound, the end of the road.
    void landed(Call &c, const Target &t, std::size_t n) {
        if (n == 0) return;
        if (t.probe) too_large();
        if (t.p != unpack_.get() || !unpack_bits_) {
            took(c, n);
            return;
        }
        // Unpack what fits; the rest of the last byte's indices wait.
        const std::size_t per = unpack_per_;
        places_ += n * per;
        std::size_t room = c.out.size() - c.made;
        if (expected_ != unknown_size) room = std::min<std::size_t>(room, expected_ - produced_);
        const std::size_t whole = std::min(n, room / per);
        detail::unpack_indices(t.p, whole, unpack_bits_, static_cast<unsigned>(per), c.out.data() + c.made);
        c.made += whole * per;
        produced_ += whole * per;
        if (whole < n) {
            detail::unpack_indices(t.p + whole, 1, unpack_bits_, static_cast<unsigned>(per), pending_);
            pending_off_ = 0;
            pending_len_ = per;
        }
    }
    // The end of a stream whose writer put the end code one bit narrower
    // than the width rule says (its last data code went out just before a
    // width growth), known once the input is complete. Ending on the
    // stream's last bit, the end code is all the C decoder holds of the
    // wider code it waits for (it asks for input; at the first growth of
    // TIFF order it never takes this as the end).
    bool ends_on_narrow_end_code() const noexcept {
        return rec_.state == DEC_MID_CODE && rec_.pendingBits == rec_.codeWidth - 1 &&
               rec_.pendingCode == rec_.eoiCode;
    }
    // With fill bits after it, TIFF order reads it as a wider code, twice
    // the end code, which the C decoder takes as the end except in a final
    // piece of 8,192 bytes (a stream of exactly that size): there it is an
    // invalid code. The same tests here: the last whole code of the
    // input, read at a width growth, twice the end code, only zero bits
    // after it.
    bool ends_on_wide_twice_end_code() const noexcept {
        if (mode_now() == LZW_MODE_GIF || rec_.inNext != rec_.inEnd || rec_.inEnd - rec_.inStart < 3) return false;
        const int32_t half = rec_.widthLimit >> 1;
        if (rec_.nextCode != half - 1 && rec_.nextCode != half) return false;
        const int used = rec_.bitCount;  // bits of the last byte read
        if (used < 1 || used > 8 || (rec_.inByte & ((1u << (8 - used)) - 1)) != 0) return false;
        const uint32_t tail = uint32_t{rec_.inEnd[-3]} << 16 | uint32_t{rec_.inEnd[-2]} << 8 | rec_.inEnd[-1];
        const uint32_t code = (tail >> (8 - used)) & ((1u << rec_.codeWidth) - 1);
        return static_cast<int32_t>(code) == 2 * rec_.eoiCode;
    }
    [[noreturn]] void too_large() {
        fail(Error::Kind::too_large, LZW_OK, total_in(),
             "the stream decodes to more than " + std::to_string(limit_) + " bytes, the limit");
    }

    // Packed indices: the pixels the C decoder has placed so far, those it
    // delivered, those staged and those in its partly filled byte (its bit
    // position is the place of the last pixel put into it).
    uint64_t pixels_placed() const noexcept {
        if (unpack_per_ <= 1) return 0;
        const uint32_t pos = rec_.samplesPerPixel;
        const uint64_t partial = pos == 0 ? 0 : (8 - pos) / unpack_bits_;
        return places_ + static_cast<uint64_t>(rec_.stageWrite - rec_.stageRead) * unpack_per_ + partial;
    }
    // Drop the padded places of the last packed byte: no index beyond the
    // stream's `pixels`. Padding already handed out in an earlier call
    // (after an invalid code the last bytes may go out before the error)
    // cannot be taken back: the count is then known to within a byte only.
    void trim(Call &c, uint64_t pixels) noexcept {
        if (unpack_per_ <= 1) return;
        const uint64_t given = produced_ + pending_len_;
        if (given <= pixels) return;
        uint64_t excess = given - pixels;
        const std::size_t from_pending = static_cast<std::size_t>(std::min<uint64_t>(excess, pending_len_));
        pending_len_ -= from_pending;
        excess -= from_pending;
        const std::size_t from_out = static_cast<std::size_t>(std::min<uint64_t>(excess, c.made));
        c.made -= from_out;
        produced_ -= from_out;
        if (from_out < excess) ambiguous_ = true;
    }
    // The end code (or an invalid code) ended in one of the stream's last
    // bytes, each decoded on its own: at 8 bits or more no other code ended
    // in that byte, so the pixels placed before it are all the stream's.
    void tail_end() noexcept {
        if (final_byte_) end_at_ = rec_.codeWidth >= 8 ? tail_placed_ : unknown_end;
    }
    // The stream ended at its end code or an invalid code, which pad the
    // last packed byte: cut the padding where the pixel count is known;
    // else, unless the pixels are certainly enough, the count is only
    // known to within a byte (the one-shot calls then decode again, a
    // pixel a byte).
    void settle(Call &c) noexcept {
        if (unpack_per_ <= 1) return;
        if (end_at_ != unknown_end) {
            trim(c, end_at_);
            return;
        }
        const uint64_t certain = places_ + 1 > unpack_per_ ? places_ + 1 - unpack_per_ : 0;
        if (certain < expected_) ambiguous_ = true;
    }

    Progress run(Call &c, bool last) {
        if (unpack_bits_ && !started_) {
            // With the size known the packed bytes are unpacked and cut
            // there; without it each pixel gets a byte of its own (rows of
            // one pixel), so that no padding can pass for pixels.
            // Small images take that way too: it costs them little, and
            // their last codes are narrow enough for several to end in one
            // byte (see settle()).
            // A stream starts a row: a restart keeps the count of pixels
            // placed by the last stream (with rows of 0, a running count),
            // and rows of one pixel would otherwise go on from it.
            const bool own = exact_ || expected_ == unknown_size || expected_ < detail::kExactPixels;
            rec_.rowPixels = own ? 1 : 0;
            rec_.pixelCount = 0;
            unpack_per_ = own ? 1 : 8 / unpack_bits_;
        }
        for (;;) {
            if (produced_ == expected_) {
                pending_len_ = 0;
                phase_ = Phase::finished;
                return done(c, Status::finished);
            }
            // At the bound (no expected size): any more output is too much.
            const bool bounded = expected_ == unknown_size && limit_ != unknown_size;
            const bool at_bound = bounded && produced_ >= limit_;
            if (at_bound && pending_len_ != 0) too_large();
            std::size_t room = c.out.size() - c.made;
            if (expected_ != unknown_size) room = static_cast<std::size_t>(std::min<uint64_t>(room, expected_ - produced_));
            if (bounded && !at_bound) room = static_cast<std::size_t>(std::min<uint64_t>(room, limit_ - produced_));
            if (room == 0 && !at_bound) return done(c, Status::output_full);
            if (pending_len_ != 0) {
                const std::size_t n = std::min(room, pending_len_);
                std::memcpy(c.out.data() + c.made, pending_ + pending_off_, n);
                c.made += n;
                produced_ += n;
                pending_off_ += n;
                pending_len_ -= n;
                continue;
            }
            Target t{c.out.data() + c.made, std::min(room, detail::kMaxBuffer), false};
            if (at_bound) {
                t = Target{&probe_, 1, true};
            } else if (unpack_bits_) {
                // Bytes whose indices fit, or one whose indices partly do.
                t = Target{unpack_.get(), std::min(detail::kUnpackBytes, std::max<std::size_t>(1, room / unpack_per_)), false};
            }

            if (phase_ == Phase::flushing) {
                KelLzwDecodeInitOutputData(&rec_, static_cast<uint32_t>(t.size), t.p);
                if (KelLzwDecodeFlush(&rec_) == LZW_OUTPUT_FULL) {
                    landed(c, t, t.size);
                    continue;
                }
                landed(c, t, static_cast<std::size_t>(rec_.outNext - rec_.outStart));
                if (end_at_ != unknown_end) trim(c, end_at_);
                if (produced_ == expected_ || pending_len_ != 0) continue;
                if (ends_on_narrow_end_code()) {
                    end_short();
                    phase_ = Phase::finished;
                    return done(c, Status::finished);
                }
                fail(Error::Kind::truncated, LZW_NEED_INPUT, total_in(),
                     "the stream ended without its end code after " + std::to_string(total_in()) +
                         " input bytes (" + std::to_string(produced_) + " bytes decoded" +
                         (expected_ != unknown_size ? " of " + std::to_string(expected_) + " expected)" : ")"));
            }

            // A new piece only once the decoder has asked for one: after
            // LZW_OUTPUT_FULL it may still deliver before it takes input.
            if (wants_input_) {
                const std::size_t avail = carry_fill_ + (c.in.size() - c.pos);
                if (!last && avail <= detail::kCarryBytes) {
                    stash(c);
                    return done(c, Status::need_input);
                }
                if (avail == 0) {
                    // The input ended inside the stream: the flush pads the
                    // last packed byte, after the pixels placed now.
                    phase_ = Phase::flushing;
                    final_byte_ = false;
                    end_at_ = unpack_per_ > 1 ? pixels_placed() : unknown_end;
                    continue;
                }
                std::size_t size = piece_size(avail, last);
                // Packed indices: the stream's last bytes go one at a time
                // (see settle()).
                final_byte_ = false;
                if (unpack_per_ > 1 && last && size == avail) {
                    if (avail > detail::kTailBytes) {
                        size = avail - detail::kTailBytes;
                    } else {
                        size = 1;
                        final_byte_ = true;
                        tail_placed_ = pixels_placed();
                    }
                }
                lend(c, size);
                wants_input_ = false;
            }

            KelLzwDecodeInitOutputData(&rec_, static_cast<uint32_t>(t.size), t.p);
            const int32_t r = KelLzwDecode(&rec_);
            const std::size_t part = static_cast<std::size_t>(rec_.outNext - rec_.outStart);
            switch (r) {
            case LZW_OUTPUT_FULL:
                // The whole buffer, except during the wind-down after an
                // invalid code, when it may be outStart..outNext.
                landed(c, t, part == 0 ? t.size : part);
                break;
            case LZW_NEED_INPUT:
                landed(c, t, part);
                wants_input_ = true;
                break;
            case LZW_END_OF_DATA:
                landed(c, t, part);
                tail_end();
                settle(c);
                // Indices of the last byte still to hand out: the next
                // round gives them, and the finished decoder says so again.
                if (pending_len_ != 0) continue;
                end_short();
                phase_ = Phase::finished;
                return done(c, Status::finished);
            case LZW_ERR_CODE: {
                if (!t.probe) landed(c, t, part);
                tail_end();
                settle(c);
                if (last && carry_fill_ == 0 && c.pos == c.in.size() && ends_on_wide_twice_end_code()) {
                    end_short();
                    phase_ = Phase::finished;
                    return done(c, Status::finished);
                }
                const uint64_t at = total_in();
                fail(Error::Kind::damaged, LZW_ERR_CODE, at == 0 ? 0 : at - 1,
                     "damaged LZW stream: invalid code at input byte " + std::to_string(at == 0 ? 0 : at - 1) +
                         " (" + std::to_string(produced_) + " bytes decoded before it)");
            }
            default:
                fail(Error::Kind::usage, r, 0, "this library has no decoder for this order and depth");
            }
        }
    }

    KelLzwRecord rec_{};
    Format format_;
    std::unique_ptr<uint8_t[]> carry_;
    std::size_t carry_off_ = 0, carry_fill_ = 0;
    bool piece_in_carry_ = false;
    bool started_ = false;
    bool wants_input_ = true;  // the decoder returned LZW_NEED_INPUT (or has not started)
    Phase phase_ = Phase::running;
    uint64_t piece_base_ = 0;  // stream offset of the current piece
    uint64_t produced_ = 0;
    uint64_t expected_ = unknown_size;
    std::size_t limit_ = unknown_size;
    bool old_style_ = false;  // a TIFF strip read as GIF order at 8 bits
    detail::ByteDifferencer bytes_;
    // GIF indices at code size 2 or 4: the packed bytes, and the indices of
    // the last one that did not fit the caller's span.
    std::unique_ptr<uint8_t[]> unpack_;
    unsigned unpack_bits_ = 0;
    std::size_t unpack_per_ = 1;
    uint8_t pending_[8] = {};
    std::size_t pending_off_ = 0, pending_len_ = 0;
    uint8_t probe_ = 0;
    // Packed indices at a known size: the places of the packed bytes
    // landed; one pixel a byte whatever the size (the exact replay of the
    // one-shot calls); the stream's last byte is being decoded on its own;
    // the pixels the stream ended with when known (end_at_), else whether
    // the padding of the last byte may have passed for pixels.
    static constexpr uint64_t unknown_end = ~uint64_t{0};
    uint64_t places_ = 0;
    uint64_t end_at_ = unknown_end;
    uint64_t tail_placed_ = 0;  // the pixels placed before the current last byte
    bool exact_ = false;
    bool final_byte_ = false;
    bool ambiguous_ = false;
};

// ------------------------------------------------------------------ encoder

class Encoder {
public:
    explicit Encoder(const Format &format = Format{}) : format_(format) {
        detail::check_format(format_, true);
        setup();
        if (format_.order == Order::tiff_predictor) {
            scratch_.reset(new uint8_t[detail::kMaxBuffer]);
            bytes_ = detail::ByteDifferencer(format_.samples_per_pixel, format_.row_pixels);
        }
    }
    explicit Encoder(Order order) : Encoder(Format{order}) {}
    ~Encoder() { release(); }

    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    Encoder(Encoder &&o) noexcept { take(o); }
    Encoder &operator=(Encoder &&o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }

    const Format &format() const noexcept { return format_; }

    // Start the next stream: KelLzwEncodeInitNoMalloc on the same block while
    // the context still has it; after finish() (which, as the C interface
    // does at the end of a stream, released the block) or inside a row of
    // packed samples, the context is set up afresh.
    void reset() {
        if (!moved_from_ && rec_.prefix != nullptr && (rec_.rowPixels == 0 || rec_.pixelCount == 0) &&
            !(format_.order == Order::gif && rec_.samplesPerPixel != 0)) {
            KelLzwEncodeInitNoMalloc(&rec_);
        } else {
            if (moved_from_) detail::usage("use of a moved-from Encoder");
            release();
            setup();
        }
        started_ = finishing_ = finished_ = pending_ = refused_ = false;
        tail_len_ = 0;
        bytes_.restart();
    }

    // Encode as much as fits. Input: the next bytes, beginning with the bytes
    // the previous call did not consume. Status need_input: all of `in` was
    // taken; output_full: give more room (and the rest of the input).
    // GIF order one byte a pixel below 8 bits (and Format::gif_indices): an
    // index of 2^bits or more throws Error (usage) once everything before
    // it is encoded; consumed() stops at it and offset() is its place in
    // `in`. Fix or drop it and go on, or finish() the stream before it.
    Progress encode(ByteView in, MutableByteView out) {
        writable();
        if (finishing_) detail::usage("encode after finish()");
        Call c{in, out, 0, 0};
        try {
            return encode_call(c);
        } catch (Error &e) {
            e.set_progress(done(c, Status::need_input).consumed, c.made);
            throw;
        }
    }

private:
    struct Call {
        ByteView in;
        MutableByteView out;
        std::size_t pos;
        std::size_t made;
    };

    Progress encode_call(Call &c) {
        // After a refused index the input goes on wherever the caller says.
        if (refused_) {
            rec_.inLeft = 0;
            refused_ = false;
        }
        if (started_ && rec_.inLeft != 0 && !scratch_ && !pack_bits_) {
            const std::size_t left = rec_.inLeft;
            if (c.in.size() < left)
                detail::usage("the input must begin with the bytes the previous call did not consume");
            if (c.in.data() != rec_.inNext) {
                rec_.inStart = rec_.inNext = c.in.data();
                rec_.inEnd = c.in.data() + left;
            }
            c.pos = left;
        }
        for (;;) {
            const std::size_t room = std::min(c.out.size() - c.made, detail::kMaxBuffer);
            if (room == 0) return done(c, Status::output_full);
            // After LZW_OUTPUT_FULL the encoder may hold part of a code even
            // with all input taken: it is called again before anything else.
            if (!pending_ && (!started_ || rec_.inLeft == 0)) {
                if (c.pos == c.in.size()) return done(c, Status::need_input);
                if (pack_bits_) {
                    std::size_t bytes = 0;
                    const std::size_t took = pack(c.in.subspan(c.pos), bytes);
                    if (took == 0) refuse(c.in[c.pos], c.pos);
                    c.pos += took;
                    if (bytes == 0) continue;
                    lend_raw(packed_.get(), bytes);
                } else {
                    lend(c.in.data() + c.pos, std::min(c.in.size() - c.pos, detail::kMaxBuffer));
                    c.pos += rec_.inLeft;
                }
            }
            c.made += step(room, c.out.data() + c.made);
            if (refused_) refuse(*rec_.inNext, c.pos - rec_.inLeft);
        }
    }

    // Indices at code size 2 or 4 packed as the C interface takes them,
    // rows of one byte; the last indices short of a byte wait in tail_.
    // Returns the indices taken, up to the first one beyond the code size;
    // `bytes` the packed bytes made.
    std::size_t pack(ByteView in, std::size_t &bytes) noexcept {
        const unsigned bits = pack_bits_, per = 8 / bits;
        uint8_t *out = packed_.get();
        std::size_t i = 0;
        bytes = 0;
        // Whole bytes at a time while nothing waits; the rest (and an index
        // beyond the code size) one by one below.
        if (tail_len_ == 0) {
            if (bits == 2) {
                i = pack_whole<2>(in, out, bytes);
            } else {
                i = pack_whole<4>(in, out, bytes);
            }
        }
        for (; i < in.size() && bytes < detail::kMaxBuffer; ++i) {
            const unsigned v = in[i];
            if (v >> bits) break;
            tail_[tail_len_++] = static_cast<uint8_t>(v);
            if (tail_len_ == per) {
                out[bytes++] = pack_tail();
                tail_len_ = 0;
            }
        }
        return i;
    }
    template <unsigned kBits>
    static std::size_t pack_whole(ByteView in, uint8_t *out, std::size_t &bytes) noexcept {
        constexpr unsigned kPer = 8 / kBits;
        const std::size_t n = std::min(in.size() / kPer, detail::kMaxBuffer);
        std::size_t k = 0;
        for (; k < n; ++k) {
            const uint8_t *v = in.data() + k * kPer;
            unsigned all = 0, b = 0;
            for (unsigned j = 0; j < kPer; ++j) {
                all |= v[j];
                b |= unsigned{v[j]} << (8 - kBits * (j + 1));
            }
            if (all >> kBits) break;
            out[k] = static_cast<uint8_t>(b);
        }
        bytes = k;
        return k * kPer;
    }
    uint8_t pack_tail() const noexcept {
        unsigned b = 0;
        for (unsigned j = 0; j < tail_len_; ++j) b |= unsigned{tail_[j]} << (8 - pack_bits_ * (j + 1));
        return static_cast<uint8_t>(b);
    }
    [[noreturn]] void refuse(unsigned value, std::size_t at) {
        refused_ = true;
        throw Error(Error::Kind::usage, LZW_ERR_CODE, at,
                    "GIF index " + std::to_string(value) + " at input byte " + std::to_string(at) +
                        " does not fit code size " + std::to_string(format_.bits_per_sample < 2 ? 2 : format_.bits_per_sample));
    }

public:

    // End the stream: last code, end code, last byte. Call again while it
    // returns output_full; finished once the stream is complete. An encoder
    // given no input at all writes the empty stream (clear code, end code).
    Progress finish(MutableByteView out) {
        if (finished_) return Progress{0, 0, Status::finished};
        writable();
        // After a refused index the stream ends before it.
        if (refused_) {
            rec_.inLeft = 0;
            refused_ = false;
        }
        if (started_ && rec_.inLeft != 0) detail::usage("finish() before all input was encoded");
        if (!finishing_ && tail_len_ != 0) {
            // The last indices short of a byte: a row of their own.
            tail_byte_ = pack_tail();
            rec_.rowPixels = static_cast<uint16_t>(tail_len_);
            tail_len_ = 0;
            lend_raw(&tail_byte_, 1);
            pending_ = true;
        }
        finishing_ = true;
        if (!started_) {
            static const uint8_t none = 0;
            lend(&none, 0);
            pending_ = true;
        }
        std::size_t made = 0;
        for (;;) {
            const std::size_t room = std::min(out.size() - made, detail::kMaxBuffer);
            if (room == 0) return Progress{0, made, Status::output_full};
            if (pending_) {
                made += step(room, out.data() + made);
                continue;
            }
            KelLzwEncodeInitOutputData(&rec_, static_cast<uint32_t>(room), out.data() + made);
            if (KelLzwEncodeDone(&rec_) == LZW_OUTPUT_FULL) {
                made += room;
                continue;
            }
            made += static_cast<std::size_t>(rec_.outNext - rec_.outStart);
            finished_ = true;
            return Progress{0, made, Status::finished};
        }
    }

    // A whole stream into a new vector (starts a new stream first if this
    // one was used).
    std::vector<uint8_t> encode_all(ByteView in) {
        if (started_ || finishing_ || finished_) reset();
        std::vector<uint8_t> v(in.size() / 2 + 1024);
        std::size_t made = 0, used = 0;
        for (;;) {
            Progress p = encode(in.subspan(used), MutableByteView(v).subspan(made));
            used += p.consumed;
            made += p.produced;
            if (p.status == Status::need_input) break;
            v.resize(v.size() * 2);
        }
        for (;;) {
            Progress p = finish(MutableByteView(v).subspan(made));
            made += p.produced;
            if (p.status == Status::finished) break;
            v.resize(v.size() * 2 + 16);
        }
        v.resize(made);
        return v;
    }

    bool finished() const noexcept { return finished_; }
    const KelLzwRecord &record() const noexcept { return rec_; }

private:
    void setup() {
        std::memset(&rec_, 0, sizeof rec_);
        const uint8_t mode = format_.order == Order::gif ? LZW_MODE_GIF : LZW_MODE_TIFF;
        // Indices at code size 2 (1 counts as 2) and 4 are packed here for
        // the C interface's packed encoders.
        const unsigned bits = format_.indices && format_.bits_per_sample == 1 ? 2 : format_.bits_per_sample;
        pack_bits_ = mode == LZW_MODE_GIF && format_.indices && (bits == 2 || bits == 4) ? bits : 0;
        if (pack_bits_ && !packed_) packed_.reset(new uint8_t[detail::kMaxBuffer]);
        if (KelLzwEncodeInit(&rec_, mode) != LZW_OK) {
            std::memset(&rec_, 0, sizeof rec_);
            throw Error(Error::Kind::no_memory, LZW_ERR_NO_MEMORY, 0, "no memory for the encoder's tables");
        }
        if (mode == LZW_MODE_GIF) {
            if (KelLzwEncodeSetBitsPerSample(&rec_, bits) != LZW_OK) {
                release();
                throw Error(Error::Kind::usage, LZW_ERR_CODE, 0,
                            "this library has no GIF-order encoder for " + std::to_string(format_.bits_per_sample) +
                                " bits per sample");
            }
            rec_.rowPixels = static_cast<uint16_t>(pack_bits_ ? 8 / pack_bits_ : format_.indices ? 0 : format_.row_pixels);
        }
    }
    // Release the block without writing anything: an unfinished stream is
    // ended into a scratch buffer that nobody reads.
    void release() noexcept {
        if (rec_.prefix == nullptr) return;
        uint8_t sink[64];
        do {
            KelLzwEncodeInitOutputData(&rec_, sizeof sink, sink);
        } while (KelLzwEncodeDone(&rec_) == LZW_OUTPUT_FULL);
    }
    void writable() const {
        if (moved_from_) detail::usage("use of a moved-from Encoder");
        if (finished_) detail::usage("the stream is finished; reset() first");
        if (rec_.prefix == nullptr) detail::usage("the encoder has no tables");
    }
    void take(Encoder &o) noexcept {
        rec_ = o.rec_;
        format_ = o.format_;
        scratch_ = std::move(o.scratch_);
        bytes_ = std::move(o.bytes_);
        started_ = o.started_;
        finishing_ = o.finishing_;
        finished_ = o.finished_;
        pending_ = o.pending_;
        refused_ = o.refused_;
        moved_from_ = o.moved_from_;
        packed_ = std::move(o.packed_);
        pack_bits_ = o.pack_bits_;
        std::memcpy(tail_, o.tail_, sizeof tail_);
        tail_len_ = o.tail_len_;
        tail_byte_ = o.tail_byte_;
        std::memset(&o.rec_, 0, sizeof o.rec_);
        o.moved_from_ = true;
    }
    Progress done(const Call &c, Status s) const noexcept {
        return Progress{c.pos - (started_ && !scratch_ && !pack_bits_ ? rec_.inLeft : 0), c.made, s};
    }
    // Lend `size` bytes (through the differencing pass where it applies).
    void lend(const uint8_t *p, std::size_t size) {
        if (scratch_) {
            bytes_.apply(p, scratch_.get(), size);
            p = scratch_.get();
        }
        lend_raw(p, size);
    }
    void lend_raw(const uint8_t *p, std::size_t size) {
        if (!started_) {
            KelLzwEncodeInitInputData(&rec_, static_cast<uint32_t>(size), p);
            started_ = true;
        } else {
            rec_.inStart = p;
            rec_.inNext = p;
            rec_.inEnd = p + size;
            rec_.inLeft = static_cast<uint16_t>(size);
        }
    }
    // One KelLzwEncode into `room` bytes at `out`; the bytes it wrote.
    std::size_t step(std::size_t room, uint8_t *out) {
        KelLzwEncodeInitOutputData(&rec_, static_cast<uint32_t>(room), out);
        const int32_t r = KelLzwEncode(&rec_);
        pending_ = r == LZW_OUTPUT_FULL;
        // A GIF byte beyond the code size, refused with everything before
        // it encoded (encode() reports it).
        refused_ = r == LZW_ERR_CODE && format_.order == Order::gif && rec_.inLeft != 0 &&
                   (*rec_.inNext >> rec_.bitsPerSample) != 0;
        if (!pending_ && !refused_ && (r != LZW_NEED_INPUT || rec_.inLeft != 0))
            detail::usage("this library has no encoder for this order and depth");
        return pending_ ? room : static_cast<std::size_t>(rec_.outNext - rec_.outStart);
    }

    KelLzwRecord rec_{};
    Format format_;
    std::unique_ptr<uint8_t[]> scratch_;  // differenced input (tiff_predictor)
    detail::ByteDifferencer bytes_;
    bool started_ = false, finishing_ = false, finished_ = false, pending_ = false, moved_from_ = false;
    bool refused_ = false;  // the last call met a GIF index beyond the code size
    // GIF indices at code size 2 or 4: the packed bytes lent, and the
    // indices short of a byte.
    std::unique_ptr<uint8_t[]> packed_;
    unsigned pack_bits_ = 0;
    uint8_t tail_[8] = {};
    unsigned tail_len_ = 0;
    uint8_t tail_byte_ = 0;
};

// ------------------------------------------------------------------ one-shot

// Decode a whole stream; `expected` bytes when the size is known (TIFF
// strips), else until the end code, and then at most max_size bytes
// (Error::Kind::too_large past it, with the first max_size in data()).
inline std::vector<uint8_t> decode(ByteView in, const Format &format = Format{},
                                   std::optional<std::size_t> expected = std::nullopt,
                                   std::size_t max_size = default_max_size) {
    Decoder d(format);
    return d.decode_all(in, expected ? *expected : unknown_size, max_size);
}

// Encode a whole stream.
inline std::vector<uint8_t> encode(ByteView in, const Format &format = Format{}) {
    Encoder e(format);
    return e.encode_all(in);
}

// ------------------------------------------------------------------ GIF images
//
// In a GIF file an image's LZW data follows its image descriptor (and its
// local colour table): one byte, the LZW minimum code size (2 to 8), then
// the stream in data sub-blocks (a length byte of 1 to 255 and that many
// bytes), ended by a block of length 0. From the bytes after the
// descriptor to one palette index per pixel, and back:
//
//   std::size_t used = 0;
//   std::vector<uint8_t> px = rivurov::decode_gif_image(rest, width * height, &used);
//   // the file goes on at rest[used], after the block terminator
//   std::vector<uint8_t> data = rivurov::encode_gif_image(px);  // smallest code size
//
// GifImageDecoder does the same a piece at a time, never holding the whole
// image; for writing, an Encoder of Format::gif_indices(code size) feeds a
// GifBlocker. GifUnblocker and gif_unblock() give the bare stream of the
// sub-blocks, gif_block() frames one.

namespace detail {

// The length bytes of data sub-blocks.
struct SubBlocks {
    std::size_t left = 0;     // payload bytes left in the current sub-block
    bool terminated = false;  // the block of length 0 was read
    // Take length bytes from the start of `in` while the current block is
    // used up; returns how many were taken.
    std::size_t headers(ByteView in) noexcept {
        std::size_t i = 0;
        while (!terminated && left == 0 && i < in.size()) {
            left = in[i++];
            terminated = left == 0;
        }
        return i;
    }
};

}  // namespace detail

// Sub-blocks to the bare stream, a piece at a time: unblock() takes framed
// bytes (each call beginning with what the previous one did not consume)
// and writes their payload; finished once the block terminator is taken
// (consumed then stops right after it).
class GifUnblocker {
public:
    Progress unblock(ByteView in, MutableByteView out) noexcept {
        Progress p;
        for (;;) {
            p.consumed += blocks_.headers(in.subspan(p.consumed));
            if (blocks_.terminated) {
                p.status = Status::finished;
                return p;
            }
            if (p.consumed == in.size()) {
                p.status = Status::need_input;
                return p;
            }
            const std::size_t n = std::min({blocks_.left, in.size() - p.consumed, out.size() - p.produced});
            if (n == 0) {
                p.status = Status::output_full;
                return p;
            }
            std::memcpy(out.data() + p.produced, in.data() + p.consumed, n);
            p.consumed += n;
            p.produced += n;
            blocks_.left -= n;
        }
    }
    bool finished() const noexcept { return blocks_.terminated; }
    void reset() noexcept { blocks_ = detail::SubBlocks{}; }

private:
    detail::SubBlocks blocks_;
};

// The bare stream of whole sub-blocks. *consumed: the bytes up to and
// including the block terminator. Data that ends before the terminator
// throws Error (truncated) with the stream so far in data().
inline std::vector<uint8_t> gif_unblock(ByteView sub_blocks, std::size_t *consumed = nullptr) {
    // One scan of the length bytes sizes the output: the payload of the
    // blocks up to the terminator (or the end of the data), not the size
    // of all the data, which may be the rest of a file.
    std::size_t payload = 0;
    for (std::size_t i = 0; i < sub_blocks.size() && sub_blocks[i] != 0; i += std::size_t{sub_blocks[i]} + 1)
        payload += std::min<std::size_t>(sub_blocks[i], sub_blocks.size() - i - 1);
    GifUnblocker u;
    std::vector<uint8_t> v(payload);
    const Progress p = u.unblock(sub_blocks, v);
    v.resize(p.produced);
    if (consumed) *consumed = p.consumed;
    if (p.status != Status::finished) {
        Error e(Error::Kind::truncated, LZW_NEED_INPUT, p.consumed,
                "the GIF data sub-blocks end without their terminator after " + std::to_string(p.consumed) + " bytes");
        e.set_progress(p.consumed, p.produced);
        e.set_data(std::move(v));
        throw e;
    }
    return v;
}

// A bare stream to sub-blocks of 255 bytes (the last one shorter), a piece
// at a time: block() takes the stream (all of it, unless the output fills
// first) and writes each sub-block once it is whole; finish() writes the
// last one and the terminator. At most 255 bytes are held.
class GifBlocker {
public:
    Progress block(ByteView stream, MutableByteView out) noexcept {
        Progress p;
        for (;;) {
            if (emitting_ && !emit(out, p)) return p;
            if (p.consumed == stream.size()) {
                p.status = Status::need_input;
                return p;
            }
            const std::size_t n = std::min(sizeof buf_ - fill_, stream.size() - p.consumed);
            std::memcpy(buf_ + fill_, stream.data() + p.consumed, n);
            fill_ += n;
            p.consumed += n;
            emitting_ = fill_ == sizeof buf_;
        }
    }
    Progress finish(MutableByteView out) noexcept {
        Progress p;
        if (finished_) {
            p.status = Status::finished;
            return p;
        }
        if (fill_ != 0) emitting_ = true;
        if (emitting_ && !emit(out, p)) return p;
        if (p.produced == out.size()) {
            p.status = Status::output_full;
            return p;
        }
        out[p.produced++] = 0;
        finished_ = true;
        p.status = Status::finished;
        return p;
    }
    void reset() noexcept { *this = GifBlocker(); }

private:
    // Write the rest of the block in buf_ (its length byte first); false
    // when the output filled first.
    bool emit(MutableByteView out, Progress &p) noexcept {
        while (emitted_ < fill_ + 1) {
            if (p.produced == out.size()) {
                p.status = Status::output_full;
                return false;
            }
            if (emitted_ == 0) {
                out[p.produced++] = static_cast<uint8_t>(fill_);
                emitted_ = 1;
                continue;
            }
            const std::size_t n = std::min(fill_ + 1 - emitted_, out.size() - p.produced);
            std::memcpy(out.data() + p.produced, buf_ + emitted_ - 1, n);
            p.produced += n;
            emitted_ += n;
        }
        emitting_ = false;
        fill_ = emitted_ = 0;
        return true;
    }

    uint8_t buf_[255] = {};
    std::size_t fill_ = 0, emitted_ = 0;
    bool emitting_ = false, finished_ = false;
};

// A bare stream in sub-blocks of 255 bytes (the last one shorter) and the
// block terminator.
inline std::vector<uint8_t> gif_block(ByteView stream) {
    std::vector<uint8_t> v(stream.size() + (stream.size() + 254) / 255 + 1);
    GifBlocker b;
    std::size_t made = b.block(stream, v).produced;
    made += b.finish(MutableByteView(v).subspan(made)).produced;
    v.resize(made);
    return v;
}

// An image's bytes after its descriptor to one palette index per pixel, a
// piece at a time: the minimum-code-size byte, then the data sub-blocks up
// to their terminator. decode() takes the image's bytes (each call
// beginning with what the previous one did not consume); last_input: they
// end there. finished once the image is decoded (end code, or the
// expected pixels) and the terminator taken; data after the end code
// within the sub-blocks is skipped. Image data that ends without the
// terminator, the image complete, is finished too. Errors as the
// Decoder's (offset(): the byte of the LZW stream, without the framing),
// and damaged for a minimum code size outside 2 to 8.
class GifImageDecoder {
public:
    GifImageDecoder() = default;

    // The image's pixels (width x height), when known: decoding stops
    // there. Call before the first decode().
    void expect(std::size_t pixels) noexcept { expected_ = pixels; }
    // As Decoder::limit().
    void limit(std::size_t n) noexcept { limit_ = n; }

    Progress decode(ByteView in, MutableByteView out, bool last_input = false) {
        Progress p;
        try {
            run(in, out, last_input, p);
        } catch (Error &e) {
            e.set_progress(p.consumed + e.consumed(), p.produced + e.produced());
            throw;
        }
        return p;
    }

    // The minimum code size (0 until read), and whether the image is done.
    unsigned code_size() const noexcept { return code_size_; }
    bool finished() const noexcept { return finished_; }
    uint64_t total_out() const noexcept { return dec_ ? dec_->total_out() : 0; }

    // Start the next image (the bound and the expected size go too).
    void reset() { *this = GifImageDecoder(); }

private:
    void run(ByteView in, MutableByteView out, bool last, Progress &p) {
        if (finished_) {
            p.status = Status::finished;
            return;
        }
        if (!dec_) {
            if (in.empty()) {
                if (last) throw Error(Error::Kind::truncated, LZW_NEED_INPUT, 0, "the GIF image data is empty");
                p.status = Status::need_input;
                return;
            }
            if (in[0] < 2 || in[0] > 8)
                throw Error(Error::Kind::damaged, LZW_ERR_CODE, 0,
                            "GIF minimum code size " + std::to_string(in[0]) + " is not 2 to 8");
            code_size_ = in[0];
            dec_.emplace(Format::gif_indices(code_size_));
            dec_->exact_ = exact_;
            if (expected_ != unknown_size) dec_->expect(expected_);
            dec_->limit(limit_);
            p.consumed = 1;
        }
        for (;;) {
            p.consumed += blocks_.headers(in.subspan(p.consumed));
            const bool end = blocks_.terminated || (last && p.consumed == in.size());
            if (end || dec_->finished()) {
                if (!dec_->finished()) {
                    // The stream's last input: what it still holds, or the
                    // Decoder's error for a stream cut short.
                    const Progress q = dec_->decode(ByteView(), out.subspan(p.produced), true);
                    p.produced += q.produced;
                    if (q.status == Status::output_full) {
                        p.status = Status::output_full;
                        return;
                    }
                }
                if (end) {
                    finished_ = true;
                    p.status = Status::finished;
                    return;
                }
            }
            if (p.consumed == in.size()) {
                p.status = Status::need_input;
                return;
            }
            const std::size_t n = std::min(blocks_.left, in.size() - p.consumed);
            if (dec_->finished()) {
                p.consumed += n;  // after the end: skipped
                blocks_.left -= n;
                continue;
            }
            const Progress q = dec_->decode(in.subspan(p.consumed, n), out.subspan(p.produced), false);
            p.consumed += q.consumed;
            p.produced += q.produced;
            blocks_.left -= q.consumed;
            if (q.status == Status::output_full) {
                p.status = Status::output_full;
                return;
            }
        }
    }

    // For decode_gif_image: a pixel a byte at every size, and whether the
    // last packed byte's padding could not be told from pixels.
    friend std::vector<uint8_t> detail_decode_gif_image(ByteView, std::size_t, std::size_t *, std::size_t, bool, bool &);
    bool ambiguous() const noexcept { return dec_ && dec_->ambiguous_; }

    std::optional<Decoder> dec_;
    detail::SubBlocks blocks_;
    unsigned code_size_ = 0;
    std::size_t expected_ = unknown_size, limit_ = unknown_size;
    bool finished_ = false;
    bool exact_ = false;
};

// decode_gif_image's work (internal): `exact`, a pixel a byte at every
// size; `ambiguous`, whether the last packed byte's padding could not be
// told from pixels.
inline std::vector<uint8_t> detail_decode_gif_image(ByteView data, std::size_t pixels, std::size_t *consumed,
                                                    std::size_t max_size, bool exact, bool &ambiguous) {
    GifImageDecoder g;
    g.exact_ = exact;
    struct Seen {  // the Decoder's verdict, whatever happens
        const GifImageDecoder &g;
        bool &ambiguous;
        ~Seen() { ambiguous = g.ambiguous(); }
    } seen{g, ambiguous};
    std::vector<uint8_t> v;
    std::size_t used = 0, made = 0;
    std::size_t cap = max_size;
    if (pixels != unknown_size) {
        // No more than the data can give (a code is at least 3 bits), so
        // that the image descriptor's size alone allocates nothing.
        g.expect(pixels);
        cap = pixels;
        v.resize(std::min(pixels, detail::decoded_bound(data.size(), 3)));
    } else {
        g.limit(max_size);
        v.resize(std::min(max_size, std::max<std::size_t>(4096, std::min<std::size_t>(data.size(), std::size_t{1} << 24) * 4)));
    }
    try {
        for (;;) {
            const Progress p = g.decode(data.subspan(used), MutableByteView(v).subspan(made), true);
            used += p.consumed;
            made += p.produced;
            if (p.status == Status::finished) break;
            v.resize(std::min(cap, std::max<std::size_t>(64, v.size() * 2)));
        }
    } catch (Error &e) {
        v.resize(made + e.produced());
        e.set_data(std::move(v));
        throw;
    }
    v.resize(made);
    if (consumed) *consumed = used;
    return v;
}

// One GIF image's bytes after its descriptor (from the minimum-code-size
// byte on) to one palette index per pixel; `pixels` (width x height) when
// known, else until the end code and at most max_size indices.
// *consumed: the bytes up to and including the block terminator. Throws
// as GifImageDecoder, with the indices decoded so far in Error::data().
inline std::vector<uint8_t> decode_gif_image(ByteView data, std::size_t pixels = unknown_size,
                                             std::size_t *consumed = nullptr,
                                             std::size_t max_size = default_max_size) {
    // Packed indices (code sizes 2 and 4) whose last byte's padding could
    // not be told from pixels (an image that ended short or damaged): the
    // data again, a pixel a byte, for the exact count.
    bool ambiguous = false;
    try {
        std::vector<uint8_t> v = detail_decode_gif_image(data, pixels, consumed, max_size, false, ambiguous);
        if (!ambiguous) return v;
    } catch (Error &) {
        if (!ambiguous) throw;
    }
    return detail_decode_gif_image(data, pixels, consumed, max_size, true, ambiguous);
}

// Indices to an image's bytes after its descriptor: the minimum-code-size
// byte, the stream in sub-blocks, the terminator. code_size 0: the
// smallest that holds the indices (gif_code_size_for); an index that does
// not fit a code size given throws Error (usage).
inline std::vector<uint8_t> encode_gif_image(ByteView indices, unsigned code_size = 0) {
    if (code_size == 0) code_size = gif_code_size_for(indices);
    if (code_size < 2 || code_size > 8) detail::usage("GIF code sizes are 2 to 8, not " + std::to_string(code_size));
    Encoder e(Format::gif_indices(code_size));
    const std::vector<uint8_t> stream = e.encode_all(indices);
    std::vector<uint8_t> v(1, static_cast<uint8_t>(code_size));
    const std::vector<uint8_t> framed = gif_block(stream);
    v.insert(v.end(), framed.begin(), framed.end());
    return v;
}

// ------------------------------------------------------------------ predictors

enum class ByteOrder {
    little,
    big,
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    native = big,
#else
    native = little,
#endif
};

// The layout of the rows a predictor pass works on. Rows are row_pixels x
// samples_per_pixel samples of bits_per_sample bits, back to back; `order`
// is the byte order of the samples in memory (for TIFF files: the file's
// byte order as the strip holds it; libtiff hands them out in the host's).
struct SampleLayout {
    unsigned bits_per_sample = 16;
    unsigned samples_per_pixel = 1;
    std::size_t row_pixels = 0;
    ByteOrder order = ByteOrder::native;
};

namespace detail {

inline std::size_t predictor_row(const SampleLayout &l, const char *what, bool floating) {
    const unsigned b = l.bits_per_sample;
    const bool ok = floating ? (b == 16 || b == 32 || b == 64) : (b == 8 || b == 16 || b == 32 || b == 64);
    if (!ok)
        usage(std::string(what) + ": " + std::to_string(b) + "-bit samples are not handled (" +
              (floating ? "16, 32 or 64" : "8, 16, 32 or 64") + ")");
    if (l.row_pixels == 0 || l.samples_per_pixel == 0) usage(std::string(what) + ": empty rows");
    return l.row_pixels * l.samples_per_pixel * (b / 8);
}

template <class U>
inline U load(const uint8_t *p, bool big) noexcept {
    U v = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (U{p[big ? i : sizeof(U) - 1 - i]} << (8 * (sizeof(U) - 1 - i))));
    return v;
}
template <class U>
inline void store(uint8_t *p, U v, bool big) noexcept {
    for (unsigned i = 0; i < sizeof(U); ++i) p[big ? sizeof(U) - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each sample of a pixel is a lane of its own through the row, its running
// value kept in hand rather than read back from the bytes just stored.
template <class U, bool Undo, bool Big>
inline void horizontal_lanes(uint8_t *data, std::size_t size, std::size_t row, std::size_t spp) noexcept {
    const std::size_t stride = spp * sizeof(U);
    for (std::size_t start = 0; start < size; start += row) {
        const std::size_t end = std::min(size, start + row) / sizeof(U) * sizeof(U);
        for (std::size_t lane = start; lane < start + stride && lane + sizeof(U) <= end; lane += sizeof(U)) {
            U prev = load<U>(data + lane, Big);
            for (std::size_t i = lane + stride; i + sizeof(U) <= end; i += stride) {
                const U v = load<U>(data + i, Big);
                if (Undo) {
                    prev = static_cast<U>(prev + v);
                    store<U>(data + i, prev, Big);
                } else {
                    store<U>(data + i, static_cast<U>(v - prev), Big);
                    prev = v;
                }
            }
        }
    }
}

template <class U, bool Undo>
inline void horizontal(uint8_t *data, std::size_t size, std::size_t row, std::size_t spp, bool big) noexcept {
    if (big) horizontal_lanes<U, Undo, true>(data, size, row, spp);
    else horizontal_lanes<U, Undo, false>(data, size, row, spp);
}

template <bool Undo>
inline void horizontal_any(MutableByteView data, const SampleLayout &l) {
    const std::size_t row = predictor_row(l, Undo ? "undo_horizontal_predictor" : "apply_horizontal_predictor", false);
    const bool big = l.order == ByteOrder::big;
    switch (l.bits_per_sample) {
    case 8: horizontal<uint8_t, Undo>(data.data(), data.size(), row, l.samples_per_pixel, big); break;
    case 16: horizontal<uint16_t, Undo>(data.data(), data.size(), row, l.samples_per_pixel, big); break;
    case 32: horizontal<uint32_t, Undo>(data.data(), data.size(), row, l.samples_per_pixel, big); break;
    default: horizontal<uint64_t, Undo>(data.data(), data.size(), row, l.samples_per_pixel, big); break;
    }
}

// One row of the floating-point predictor, `n` samples of Bps bytes: the
// byte sums run lane by lane (`spp` apart) with the sum in a register, into
// or out of the byte planes in `tmp` (most significant plane first).
template <std::size_t Bps, bool Big, bool Undo>
inline void floating_row(uint8_t *r, uint8_t *tmp, std::size_t n, std::size_t spp) noexcept {
    const std::size_t row = n * Bps;
    if (Undo) {
        for (std::size_t lane = 0; lane < spp && lane < row; ++lane) {
            uint8_t sum = 0;
            for (std::size_t i = lane; i < row; i += spp) tmp[i] = sum = static_cast<uint8_t>(sum + r[i]);
        }
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t b = 0; b < Bps; ++b) r[j * Bps + (Big ? b : Bps - 1 - b)] = tmp[b * n + j];
    } else {
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t b = 0; b < Bps; ++b) tmp[b * n + j] = r[j * Bps + (Big ? b : Bps - 1 - b)];
        for (std::size_t lane = 0; lane < spp && lane < row; ++lane) {
            uint8_t prev = 0;
            for (std::size_t i = lane; i < row; i += spp) {
                r[i] = static_cast<uint8_t>(tmp[i] - prev);
                prev = tmp[i];
            }
        }
    }
}

template <std::size_t Bps, bool Undo>
inline void floating_rows(MutableByteView data, std::size_t row, std::size_t spp, bool big, uint8_t *tmp) noexcept {
    for (std::size_t start = 0; start < data.size(); start += row) {
        if (big) floating_row<Bps, true, Undo>(data.data() + start, tmp, row / Bps, spp);
        else floating_row<Bps, false, Undo>(data.data() + start, tmp, row / Bps, spp);
    }
}

template <bool Undo>
inline void floating(MutableByteView data, const SampleLayout &l, MutableByteView scratch) {
    const char *what = Undo ? "undo_float_predictor" : "apply_float_predictor";
    const std::size_t row = predictor_row(l, what, true);
    if (data.size() % row != 0) usage(std::string(what) + ": the data is not a whole number of rows");
    std::vector<uint8_t> own;
    if (scratch.size() < row) {
        own.resize(row);
        scratch = MutableByteView(own);
    }
    const std::size_t spp = l.samples_per_pixel;
    const bool big = l.order == ByteOrder::big;
    switch (l.bits_per_sample) {
    case 16: floating_rows<2, Undo>(data, row, spp, big, scratch.data()); break;
    case 32: floating_rows<4, Undo>(data, row, spp, big, scratch.data()); break;
    default: floating_rows<8, Undo>(data, row, spp, big, scratch.data()); break;
    }
}

}  // namespace detail

// TIFF Predictor 2 (horizontal differencing), in place, at 8, 16, 32 or 64
// bits per sample: each sample is stored as its difference from the same
// sample of the pixel before it in the row. The data is whole rows; a last
// partial row is handled as far as it goes.
inline void undo_horizontal_predictor(MutableByteView data, const SampleLayout &layout) {
    detail::horizontal_any<true>(data, layout);
}
inline void apply_horizontal_predictor(MutableByteView data, const SampleLayout &layout) {
    detail::horizontal_any<false>(data, layout);
}

// TIFF Predictor 3 (floating point), in place, at 16, 32 or 64 bits per
// sample: the bytes of a row's samples are stored by significance (all most
// significant bytes, then the next, ...) and then differenced byte by byte,
// samples_per_pixel apart. The data must be whole rows. `scratch` of at
// least one row avoids an allocation per call.
inline void undo_float_predictor(MutableByteView data, const SampleLayout &layout, MutableByteView scratch = {}) {
    detail::floating<true>(data, layout, scratch);
}
inline void apply_float_predictor(MutableByteView data, const SampleLayout &layout, MutableByteView scratch = {}) {
    detail::floating<false>(data, layout, scratch);
}

}  // namespace rivurov

#endif  // RIVUROV_HPP
