// The WebAssembly face of rivurov: a handful of C functions over the C++
// interface (rivurov.hpp) that the JavaScript layer drives.
//
// Each job owns one Decoder or Encoder (one table block) and two fixed
// buffers inside the module's memory: JavaScript copies input into the
// input buffer, calls a work function, and copies the bytes it reports
// ready out of the output buffer. Nothing grows with the size of a stream:
// a job needs its context, its buffers and, for the predictor passes, one
// row. Jobs are independent; one module serves as many as memory holds.
//
// Decoding, per call of rv_decode(job, n, last):
//   - the caller has written n new bytes at rv_in_ptr(job), at most
//     rv_in_room(job) of them, and says whether they end the stream;
//   - status: 0 need input, 1 output full (call again with n = 0),
//     2 finished, -1 failed (rv_error_* say why);
//   - after every call rv_ready(job) bytes at rv_out_ptr(job) are the next
//     decoded bytes, also after a failure (the bytes decoded before it).
// New input is taken only after status 0 (or before the first call).
//
// The GIF image jobs work the same way: rv_gif_decode over a
// GifImageDecoder (the bytes after an image descriptor to one index per
// pixel), rv_gif_encode/rv_gif_finish over an Encoder at a code size and a
// GifBlocker (indices to the code-size byte, the sub-blocks and the
// terminator), rv_unblock over a GifUnblocker (sub-blocks to the bare
// stream).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <emscripten.h>

#include "rivurov.hpp"

namespace {

using rivurov::ByteView;
using rivurov::Error;
using rivurov::Format;
using rivurov::MutableByteView;
using rivurov::Order;

constexpr std::size_t kInBytes = 256 * 1024;
constexpr std::size_t kOutBytes = 256 * 1024;

// Error kinds as JavaScript sees them.
enum Kind : int32_t { kDamaged = 0, kTruncated, kShortStream, kUsage, kNoMemory, kTooLarge };

enum Status : int32_t { kNeedInput = 0, kOutputFull = 1, kFinished = 2, kFailed = -1 };

// The predictor passes this layer runs over decoded rows, for the layouts
// the Decoder does not undo itself.
enum class Pass { none, horizontal, floating };

int32_t kind_of(Error::Kind k) {
    switch (k) {
    case Error::Kind::damaged: return kDamaged;
    case Error::Kind::truncated: return kTruncated;
    case Error::Kind::short_stream: return kShortStream;
    case Error::Kind::usage: return kUsage;
    case Error::Kind::no_memory: return kNoMemory;
    case Error::Kind::too_large: return kTooLarge;
    }
    return kUsage;
}

uint8_t reversed_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct ReverseTable {
    uint8_t map[256];
    ReverseTable() {
        for (int i = 0; i < 256; ++i) map[i] = reversed_bits(static_cast<uint8_t>(i));
    }
};

struct Settings {
    int32_t order = 2;  // 1 GIF, 2 TIFF
    uint32_t bits = 8, samples = 1, row = 0;
    int32_t predictor = 1;
    bool big_endian = false;
    bool reverse = false;  // FillOrder 2: the bits of each input byte reversed
    bool indices = false;  // GIF order: one index byte per pixel at every code size
    int32_t old = 0;       // TIFF order: 0 detect old-style strips, 1 standard only, 2 old-style only
};

enum class Work { decode, encode, gif_decode, gif_encode, unblock, block };

struct Job {
    Work work = Work::decode;
    Settings s;
    std::optional<rivurov::Decoder> dec;
    std::optional<rivurov::Encoder> enc;
    std::optional<rivurov::GifImageDecoder> gif;
    rivurov::GifBlocker blocker;
    rivurov::GifUnblocker unblocker;
    uint8_t *mid = nullptr;  // gif_encode: the encoder's stream before framing
    std::size_t mid_off = 0, mid_fill = 0;
    bool header = false, encoded = false;  // gif_encode: code-size byte written, stream ended
    uint8_t code_size = 0;
    unsigned seen = 0;  // the indices' bits, or-ed (for the smallest code size)
    double consumed = 0;
    uint8_t *in = nullptr;
    std::size_t in_off = 0, in_fill = 0;
    uint8_t *out = nullptr;
    std::size_t out_cap = 0, out_fill = 0, ready = 0;
    Pass pass = Pass::none;
    rivurov::SampleLayout layout;
    std::size_t row_bytes = 0;  // pass: bytes per row
    uint8_t *scratch = nullptr;  // pass: one row (floating predictor)
    bool started = false;
    bool failed = false;
    double expected = -1;  // bytes, when the size is known
    double limit = -1;     // at most this many bytes when it is not
    double delivered = 0;
    int32_t kind = 0;
    double offset = 0;
    std::string message;
};

const ReverseTable &reverse_table() {
    static const ReverseTable t;
    return t;
}

// A size from JavaScript (a double); past what size_t holds, no bound.
std::size_t size_of(double d) {
    return d >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(d);
}

void set_error(Job *j, int32_t kind, double offset, const std::string &message) {
    j->failed = true;
    j->kind = kind;
    j->offset = offset;
    j->message = message;
}

// The Decoder's format for the settings (and the pass this layer adds).
Format decoder_format(Job *j) {
    const Settings &s = j->s;
    j->pass = Pass::none;
    if (s.order == 1) return s.indices ? Format::gif_indices(s.bits) : Format::gif(s.bits, s.row);
    Format f = Format::tiff();
    if (s.predictor == 2) {
        if (s.bits == 16 || s.bits == 32 || s.bits == 64)
            j->pass = Pass::horizontal;
        else
            f = Format::tiff_predictor(s.bits, s.samples, s.row);
    } else if (s.predictor == 3) {
        j->pass = Pass::floating;
    }
    f.tiff_lzw = s.old == 1 ? rivurov::TiffLzw::standard : s.old == 2 ? rivurov::TiffLzw::old_style : rivurov::TiffLzw::detect;
    return f;
}

// Sets up the pass's layout and room for whole rows in the output buffer.
bool prepare_pass(Job *j) {
    std::free(j->scratch);
    j->scratch = nullptr;
    if (j->pass == Pass::none) {
        j->row_bytes = 0;
        return true;
    }
    const Settings &s = j->s;
    if (s.row == 0 || s.samples == 0) {
        set_error(j, kUsage, 0, "rivurov: a predictor needs the row width (row) and the samples per pixel");
        return false;
    }
    const bool floating = j->pass == Pass::floating;
    const bool bits_ok = floating ? (s.bits == 16 || s.bits == 32 || s.bits == 64)
                                  : (s.bits == 8 || s.bits == 16 || s.bits == 32 || s.bits == 64);
    if (!bits_ok) {
        set_error(j, kUsage, 0,
                  std::string("rivurov: predictor ") + (floating ? "3 takes 16-, 32- or 64-bit" : "2 takes 8-, 16-, 32- or 64-bit") +
                      " samples, not " + std::to_string(s.bits));
        return false;
    }
    j->layout.bits_per_sample = s.bits;
    j->layout.samples_per_pixel = s.samples;
    j->layout.row_pixels = s.row;
    j->layout.order = s.big_endian ? rivurov::ByteOrder::big : rivurov::ByteOrder::little;
    j->row_bytes = static_cast<std::size_t>(s.row) * s.samples * (s.bits / 8);
    if (j->row_bytes > j->out_cap) {
        uint8_t *bigger = static_cast<uint8_t *>(std::malloc(j->row_bytes));
        if (bigger == nullptr) {
            set_error(j, kNoMemory, 0, "rivurov: no memory for a row");
            return false;
        }
        std::free(j->out);
        j->out = bigger;
        j->out_cap = j->row_bytes;
    }
    if (floating) {
        j->scratch = static_cast<uint8_t *>(std::malloc(j->row_bytes));
        if (j->scratch == nullptr) {
            set_error(j, kNoMemory, 0, "rivurov: no memory for a row");
            return false;
        }
    }
    return true;
}

// (Throws what the Decoder throws: rv_configure catches.)
bool setup_decoder(Job *j) {
    const Format f = decoder_format(j);
    if (j->dec)
        j->dec->reset(f);
    else
        j->dec.emplace(f);
    if (j->expected >= 0) {
        j->dec->expect(size_of(j->expected));
        j->dec->limit(rivurov::unknown_size);
    } else {
        j->dec->limit(size_of(j->limit));
    }
    return prepare_pass(j);
}

// Bytes [0, out_fill) hold decoded bytes not yet handed out; make the ready
// ones (all, or whole rows under a pass) ready, running the pass over them.
void make_ready(Job *j, bool all) {
    std::size_t n = j->out_fill;
    if (j->pass != Pass::none) {
        const std::size_t whole = n / j->row_bytes * j->row_bytes;
        MutableByteView rows(j->out, whole);
        if (j->pass == Pass::horizontal) {
            // A last partial row is undone as far as it goes.
            rivurov::undo_horizontal_predictor(MutableByteView(j->out, all ? n : whole), j->layout);
        } else if (whole != 0) {
            // The floating-point predictor needs whole rows; the bytes of a
            // partial last row are handed out as decoded.
            rivurov::undo_float_predictor(rows, j->layout, MutableByteView(j->scratch, j->row_bytes));
        }
        if (!all) n = whole;
    }
    j->ready = n;
    j->delivered += static_cast<double>(n);
}

void take_ready(Job *j) {
    if (j->ready == 0) return;
    const std::size_t rest = j->out_fill - j->ready;
    if (rest != 0) std::memmove(j->out, j->out + j->ready, rest);
    j->out_fill = rest;
    j->ready = 0;
}

// The job's input buffer gave up n bytes to the coder.
void took_input(Job *j, std::size_t n) {
    j->in_off += n;
    j->in_fill -= n;
    if (j->in_fill == 0) j->in_off = 0;
}

// False (with a usage error unless the job failed already) when the job
// cannot work: failed, or its coder not set up.
bool workable(Job *j, bool set_up, const char *coder) {
    if (j->failed) return false;
    if (set_up) return true;
    set_error(j, kUsage, 0, std::string("rivurov: the ") + coder + " is not set up");
    return false;
}

// An encoder call: its errors as the job's.
template <class Fn>
int32_t encoding(Job *j, Fn &&work) {
    try {
        return work();
    } catch (const Error &e) {
        set_error(j, kind_of(e.kind()), 0, e.what());
    } catch (const std::bad_alloc &) {
        set_error(j, kNoMemory, 0, "rivurov: no memory");
    }
    return kFailed;
}

int32_t fail_from(Job *j, const Error &e, std::size_t produced) {
    j->out_fill += produced;
    make_ready(j, true);
    set_error(j, kind_of(e.kind()), static_cast<double>(e.offset()), e.what());
    return kFailed;
}

constexpr std::size_t kMidBytes = 64 * 1024;

Job *new_job(Work work) {
    Job *j = new (std::nothrow) Job;
    if (j == nullptr) return nullptr;
    j->work = work;
    j->in = static_cast<uint8_t *>(std::malloc(kInBytes));
    j->out = static_cast<uint8_t *>(std::malloc(kOutBytes));
    j->out_cap = kOutBytes;
    if (work == Work::gif_encode) j->mid = static_cast<uint8_t *>(std::malloc(kMidBytes));
    if (j->in == nullptr || j->out == nullptr || (work == Work::gif_encode && j->mid == nullptr)) {
        std::free(j->in);
        std::free(j->out);
        std::free(j->mid);
        delete j;
        return nullptr;
    }
    return j;
}

void clear_state(Job *j) {
    j->mid_off = j->mid_fill = 0;
    j->header = j->encoded = false;
    j->seen = 0;
    j->consumed = 0;
    j->in_off = j->in_fill = 0;
    j->out_fill = j->ready = 0;
    j->started = j->failed = false;
    j->delivered = 0;
    j->kind = 0;
    j->offset = 0;
    j->message.clear();
}

}  // namespace

extern "C" {

// work: 0 decode, 1 encode, 2 GIF image decode, 3 GIF image encode, 4 unblock, 5 block.
EMSCRIPTEN_KEEPALIVE Job *rv_job_new(int32_t work) {
    if (work < 0 || work > 5) return nullptr;
    return new_job(static_cast<Work>(work));
}

EMSCRIPTEN_KEEPALIVE void rv_job_free(Job *j) {
    if (j == nullptr) return;
    std::free(j->in);
    std::free(j->out);
    std::free(j->mid);
    std::free(j->scratch);
    delete j;
}

// Settings for the next stream. Returns 0, or -1 with the error set.
EMSCRIPTEN_KEEPALIVE int32_t rv_configure(Job *j, int32_t order, uint32_t bits, uint32_t samples, uint32_t row,
                                          int32_t predictor, int32_t flags, int32_t old, double expected,
                                          double limit) {
    clear_state(j);
    j->s.order = order;
    j->s.bits = bits;
    j->s.samples = samples;
    j->s.row = row;
    j->s.predictor = predictor;
    j->s.big_endian = (flags & 1) != 0;
    j->s.reverse = (flags & 2) != 0;
    j->s.indices = (flags & 4) != 0;
    j->s.old = old;
    j->expected = expected;
    j->limit = expected >= 0 ? -1 : limit;
    if (order != 1 && order != 2) {
        set_error(j, kUsage, 0, "rivurov: order is 'tiff' or 'gif'");
        return kFailed;
    }
    if (predictor != 1 && predictor != 2 && predictor != 3) {
        set_error(j, kUsage, 0, "rivurov: predictor is 1, 2 or 3");
        return kFailed;
    }
    try {
        switch (j->work) {
        case Work::decode: return setup_decoder(j) ? 0 : kFailed;
        case Work::encode: {
            if (predictor == 3 || (predictor == 2 && (order == 1 || bits != 8))) {
                set_error(j, kUsage, 0, "rivurov: the encoder applies predictor 2 to 8-bit samples only");
                return kFailed;
            }
            const Format f = order == 1 ? (j->s.indices ? Format::gif_indices(bits) : Format::gif(bits, row))
                                        : predictor == 2 ? Format::tiff_predictor(8, samples, row) : Format::tiff();
            j->enc.reset();
            j->enc.emplace(f);
            return 0;
        }
        case Work::gif_decode:
            j->gif.emplace();
            if (expected >= 0)
                j->gif->expect(size_of(expected));
            else
                j->gif->limit(size_of(limit));
            return 0;
        case Work::gif_encode:
            // bits: the code size (2 to 8), set up at the first indices.
            j->enc.reset();
            j->code_size = static_cast<uint8_t>(bits);
            j->blocker.reset();
            if (bits != 0 && (bits < 2 || bits > 8)) {
                set_error(j, kUsage, 0, "rivurov: GIF code sizes are 2 to 8, not " + std::to_string(bits));
                return kFailed;
            }
            return 0;
        case Work::unblock: j->unblocker.reset(); return 0;
        case Work::block: j->blocker.reset(); return 0;
        }
    } catch (const Error &e) {
        set_error(j, kind_of(e.kind()), 0, e.what());
    } catch (const std::bad_alloc &) {
        set_error(j, kNoMemory, 0, "rivurov: no memory for the context");
    }
    // A coder whose set-up failed is not used again: the next stream sets
    // one up afresh.
    j->dec.reset();
    j->enc.reset();
    return kFailed;
}

// The same settings again, for the next stream.
EMSCRIPTEN_KEEPALIVE int32_t rv_restart(Job *j, double expected, double limit) {
    return rv_configure(j, j->s.order, j->s.bits, j->s.samples, j->s.row, j->s.predictor,
                        (j->s.big_endian ? 1 : 0) | (j->s.reverse ? 2 : 0) | (j->s.indices ? 4 : 0), j->s.old,
                        expected, limit);
}

EMSCRIPTEN_KEEPALIVE uint8_t *rv_in_ptr(Job *j) { return j->in + j->in_off + j->in_fill; }
EMSCRIPTEN_KEEPALIVE uint32_t rv_in_room(Job *j) {
    return static_cast<uint32_t>(kInBytes - j->in_off - j->in_fill);
}
EMSCRIPTEN_KEEPALIVE uint8_t *rv_out_ptr(Job *j) { return j->out; }
EMSCRIPTEN_KEEPALIVE uint32_t rv_ready(Job *j) { return static_cast<uint32_t>(j->ready); }

EMSCRIPTEN_KEEPALIVE int32_t rv_decode(Job *j, uint32_t n, int32_t last) {
    take_ready(j);
    if (!workable(j, j->dec.has_value(), "decoder")) return kFailed;
    if (j->s.reverse && n != 0) {
        const uint8_t *map = reverse_table().map;
        uint8_t *p = j->in + j->in_off + j->in_fill;
        for (uint32_t i = 0; i < n; ++i) p[i] = map[p[i]];
    }
    j->in_fill += n;
    j->started = true;
    // Room: whole rows under a pass.
    std::size_t room = j->out_cap - j->out_fill;
    if (j->pass != Pass::none) room = j->out_cap / j->row_bytes * j->row_bytes - j->out_fill;
    rivurov::Progress p;
    try {
        p = j->dec->decode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out + j->out_fill, room),
                           last != 0);
    } catch (const Error &e) {
        return fail_from(j, e, e.produced());
    } catch (const std::bad_alloc &) {
        make_ready(j, true);
        set_error(j, kNoMemory, 0, "rivurov: no memory");
        return kFailed;
    }
    took_input(j, p.consumed);
    j->out_fill += p.produced;
    switch (p.status) {
    case rivurov::Status::finished: make_ready(j, true); return kFinished;
    case rivurov::Status::output_full: make_ready(j, false); return kOutputFull;
    default: make_ready(j, false); return kNeedInput;
    }
}

// Encoding: n new bytes at rv_in_ptr; status 0 all input taken, 1 output
// full (call again with n = 0), -1 failed.
EMSCRIPTEN_KEEPALIVE int32_t rv_encode(Job *j, uint32_t n) {
    j->ready = 0;
    if (!workable(j, j->enc.has_value(), "encoder")) return kFailed;
    j->in_fill += n;
    return encoding(j, [j] {
        const rivurov::Progress p =
            j->enc->encode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out, j->out_cap));
        took_input(j, p.consumed);
        j->ready = p.produced;
        return p.status == rivurov::Status::output_full ? kOutputFull : kNeedInput;
    });
}

// Ends the stream: status 1 output full (call again), 2 finished, -1 failed.
EMSCRIPTEN_KEEPALIVE int32_t rv_finish(Job *j) {
    j->ready = 0;
    if (!workable(j, j->enc.has_value(), "encoder")) return kFailed;
    return encoding(j, [j] {
        const rivurov::Progress p = j->enc->finish(MutableByteView(j->out, j->out_cap));
        j->ready = p.produced;
        return p.status == rivurov::Status::finished ? kFinished : kOutputFull;
    });
}

EMSCRIPTEN_KEEPALIVE double rv_total_in(Job *j) {
    if (j->work == Work::decode && j->dec) return static_cast<double>(j->dec->total_in());
    return j->consumed;
}
EMSCRIPTEN_KEEPALIVE double rv_total_out(Job *j) { return j->delivered; }
// 1 when the strip is read as an old-style TIFF LZW strip.
EMSCRIPTEN_KEEPALIVE int32_t rv_old_style(Job *j) { return j->dec && j->dec->old_style() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE int32_t rv_error_kind(Job *j) { return j->kind; }
EMSCRIPTEN_KEEPALIVE double rv_error_offset(Job *j) { return j->offset; }
EMSCRIPTEN_KEEPALIVE const char *rv_error_message(Job *j) { return j->message.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t rv_error_message_size(Job *j) { return static_cast<uint32_t>(j->message.size()); }

EMSCRIPTEN_KEEPALIVE int32_t rv_is_old_style(const uint8_t *p, uint32_t n) {
    return rivurov::is_old_style_tiff_lzw(ByteView(p, n)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE uint32_t rv_input_capacity() { return static_cast<uint32_t>(kInBytes); }

EMSCRIPTEN_KEEPALIVE uint32_t rv_version() {
    return RIVUROV_VERSION_MAJOR * 10000 + RIVUROV_VERSION_MINOR * 100 + RIVUROV_VERSION_PATCH;
}

}  // extern "C"

// ------------------------------------------------------------------ GIF images

namespace {

// The encoder's stream, framed, into the output buffer (the code-size byte
// first); false when the output filled.
bool drain(Job *j) {
    if (!j->header) {
        if (j->out_fill == j->out_cap) return false;
        j->out[j->out_fill++] = j->code_size;
        j->header = true;
    }
    while (j->mid_off < j->mid_fill) {
        const rivurov::Progress p = j->blocker.block(ByteView(j->mid + j->mid_off, j->mid_fill - j->mid_off),
                                                     MutableByteView(j->out + j->out_fill, j->out_cap - j->out_fill));
        j->mid_off += p.consumed;
        j->out_fill += p.produced;
        if (p.status == rivurov::Status::output_full) return false;
    }
    j->mid_off = j->mid_fill = 0;
    return true;
}

bool start_gif_encoder(Job *j) {
    if (j->enc) return true;
    if (j->code_size == 0) {
        // The smallest code size for the indices scanned (rv_gif_scan).
        const uint8_t all = static_cast<uint8_t>(j->seen);
        j->code_size = static_cast<uint8_t>(rivurov::gif_code_size_for(ByteView(&all, 1)));
    }
    j->enc.emplace(Format::gif_indices(j->code_size));
    return true;
}

int32_t gif_failure(Job *j, const Error &e, double at) {
    j->ready = j->out_fill;
    set_error(j, kind_of(e.kind()), at, e.what());
    return kFailed;
}

// The frame of the GIF image encoder's calls: the sub-blocks of the
// encoded bytes in hand go out first (output full while they do not fit);
// then step(status) does one step and returns true when the call ends with
// `status`. A failure's offset counts the call's input when it takes any.
template <class Step>
int32_t gif_encoder_call(Job *j, bool takes_input, Step step) {
    j->out_fill = j->ready = 0;
    if (j->failed) return kFailed;
    try {
        start_gif_encoder(j);
        for (;;) {
            if (!drain(j)) {
                j->ready = j->out_fill;
                return kOutputFull;
            }
            int32_t status = kFailed;
            if (step(status)) return status;
        }
    } catch (const Error &e) {
        return gif_failure(j, e, j->consumed + (takes_input ? static_cast<double>(e.consumed()) : 0.0));
    } catch (const std::bad_alloc &) {
        set_error(j, kNoMemory, 0, "rivurov: no memory");
    }
    return kFailed;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t rv_gif_decode(Job *j, uint32_t n, int32_t last) {
    take_ready(j);
    if (!workable(j, j->gif.has_value(), "GIF image decoder")) return kFailed;
    j->in_fill += n;
    rivurov::Progress p;
    try {
        p = j->gif->decode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out + j->out_fill, j->out_cap - j->out_fill),
                           last != 0);
    } catch (const Error &e) {
        j->consumed += static_cast<double>(e.consumed());
        return fail_from(j, e, e.produced());
    } catch (const std::bad_alloc &) {
        make_ready(j, true);
        set_error(j, kNoMemory, 0, "rivurov: no memory");
        return kFailed;
    }
    j->consumed += static_cast<double>(p.consumed);
    took_input(j, p.consumed);
    j->out_fill += p.produced;
    make_ready(j, true);
    if (p.status == rivurov::Status::finished) return kFinished;
    return p.status == rivurov::Status::output_full ? kOutputFull : kNeedInput;
}

// The minimum code size the image has (0 until its first byte is read).
EMSCRIPTEN_KEEPALIVE uint32_t rv_gif_code_size(Job *j) {
    if (j->work == Work::gif_decode) return j->gif ? j->gif->code_size() : 0;
    return j->code_size;
}

// Encoding with the smallest code size: every index passes through here
// first (n bytes at rv_in_ptr, not taken as input), then rv_gif_choose.
EMSCRIPTEN_KEEPALIVE void rv_gif_scan(Job *j, uint32_t n) {
    const uint8_t *p = j->in + j->in_off + j->in_fill;
    unsigned all = j->seen;
    for (uint32_t i = 0; i < n; ++i) all |= p[i];
    j->seen = all;
}
EMSCRIPTEN_KEEPALIVE uint32_t rv_gif_choose(Job *j) {
    const uint8_t all = static_cast<uint8_t>(j->seen);
    if (j->code_size == 0) j->code_size = static_cast<uint8_t>(rivurov::gif_code_size_for(ByteView(&all, 1)));
    return j->code_size;
}

EMSCRIPTEN_KEEPALIVE int32_t rv_gif_encode(Job *j, uint32_t n) {
    if (!j->failed) j->in_fill += n;
    return gif_encoder_call(j, true, [j](int32_t &status) {
        if (j->in_fill == 0) {
            j->ready = j->out_fill;
            status = kNeedInput;
            return true;
        }
        const rivurov::Progress q = j->enc->encode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->mid, kMidBytes));
        j->consumed += static_cast<double>(q.consumed);
        took_input(j, q.consumed);
        j->mid_off = 0;
        j->mid_fill = q.produced;
        return false;
    });
}

EMSCRIPTEN_KEEPALIVE int32_t rv_gif_finish(Job *j) {
    return gif_encoder_call(j, false, [j](int32_t &status) {
        if (!j->encoded) {
            const rivurov::Progress q = j->enc->finish(MutableByteView(j->mid, kMidBytes));
            j->mid_off = 0;
            j->mid_fill = q.produced;
            j->encoded = q.status == rivurov::Status::finished;
            return false;
        }
        const rivurov::Progress p = j->blocker.finish(MutableByteView(j->out + j->out_fill, j->out_cap - j->out_fill));
        j->out_fill += p.produced;
        j->ready = j->out_fill;
        status = p.status == rivurov::Status::finished ? kFinished : kOutputFull;
        return true;
    });
}

// Sub-blocks to the bare stream; finished once the terminator is taken.
EMSCRIPTEN_KEEPALIVE int32_t rv_unblock(Job *j, uint32_t n, int32_t last) {
    j->out_fill = j->ready = 0;
    if (j->failed) return kFailed;
    j->in_fill += n;
    const rivurov::Progress p = j->unblocker.unblock(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out, j->out_cap));
    j->consumed += static_cast<double>(p.consumed);
    took_input(j, p.consumed);
    j->ready = p.produced;
    if (p.status == rivurov::Status::finished) return kFinished;
    if (p.status == rivurov::Status::output_full) return kOutputFull;
    if (last != 0) {
        set_error(j, kTruncated, j->consumed,
                  "rivurov: the GIF data sub-blocks end without their terminator after " +
                      std::to_string(static_cast<uint64_t>(j->consumed)) + " bytes");
        return kFailed;
    }
    return kNeedInput;
}

// A bare stream to sub-blocks: rv_block with pieces (status 0 taken, 1
// output full), then rv_block_finish (1 output full, 2 finished).
EMSCRIPTEN_KEEPALIVE int32_t rv_block(Job *j, uint32_t n) {
    j->out_fill = j->ready = 0;
    j->in_fill += n;
    const rivurov::Progress p = j->blocker.block(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out, j->out_cap));
    took_input(j, p.consumed);
    j->ready = p.produced;
    return p.status == rivurov::Status::output_full ? kOutputFull : kNeedInput;
}
EMSCRIPTEN_KEEPALIVE int32_t rv_block_finish(Job *j) {
    j->out_fill = j->ready = 0;
    const rivurov::Progress p = j->blocker.finish(MutableByteView(j->out, j->out_cap));
    j->ready = p.produced;
    return p.status == rivurov::Status::finished ? kFinished : kOutputFull;
}

}  // extern "C"
