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

// A stream in the old TIFF LZW convention (codes least significant bit
// first, no early width change) starts with the clear code 256 at 9 bits:
// a zero byte, then a byte whose lowest bit is set. The standard
// convention's first byte is 0x80.
bool old_style(const uint8_t *p, std::size_t n) { return n >= 2 && p[0] == 0 && (p[1] & 1) != 0; }

struct Settings {
    int32_t order = 2;  // 1 GIF, 2 TIFF
    uint32_t bits = 8, samples = 1, row = 0;
    int32_t predictor = 1;
    bool big_endian = false;
    bool reverse = false;  // FillOrder 2: the bits of each input byte reversed
    int32_t old = 0;       // TIFF order: 0 detect the old convention, 1 standard only, 2 old only
};

struct Job {
    bool decoding = true;
    Settings s;
    std::optional<rivurov::Decoder> dec;
    std::optional<rivurov::Encoder> enc;
    uint8_t *in = nullptr;
    std::size_t in_off = 0, in_fill = 0;
    uint8_t *out = nullptr;
    std::size_t out_cap = 0, out_fill = 0, ready = 0;
    Pass pass = Pass::none;
    rivurov::SampleLayout layout;
    std::size_t row_bytes = 0;  // pass: bytes per row
    uint8_t *scratch = nullptr;  // pass: one row (floating predictor)
    bool deciding = false;       // TIFF order: the convention is not known yet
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

void set_error(Job *j, int32_t kind, double offset, const std::string &message) {
    j->failed = true;
    j->kind = kind;
    j->offset = offset;
    j->message = message;
}

// The Decoder's format for the settings (and the pass this layer adds).
Format decoder_format(Job *j, bool old) {
    const Settings &s = j->s;
    j->pass = Pass::none;
    if (s.order == 1) return Format::gif(s.bits, s.row);
    if (old) {
        // Old-convention strips are GIF-order codes over bytes; any
        // predictor runs here.
        if (s.predictor == 2) j->pass = Pass::horizontal;
        if (s.predictor == 3) j->pass = Pass::floating;
        return Format::gif(8);
    }
    if (s.predictor == 2) {
        if (s.bits == 16 || s.bits == 32 || s.bits == 64) {
            j->pass = Pass::horizontal;
            return Format::tiff();
        }
        return Format::tiff_predictor(s.bits, s.samples, s.row);
    }
    if (s.predictor == 3) {
        j->pass = Pass::floating;
        return Format::tiff();
    }
    return Format::tiff();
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

bool setup_decoder(Job *j, bool old) {
    try {
        const Format f = decoder_format(j, old);
        if (j->dec)
            j->dec->reset(f);
        else
            j->dec.emplace(f);
        if (j->expected >= 0) j->dec->expect(static_cast<std::size_t>(j->expected));
        return prepare_pass(j);
    } catch (const Error &e) {
        j->dec.reset();
        set_error(j, kind_of(e.kind()), 0, e.what());
    } catch (const std::bad_alloc &) {
        j->dec.reset();
        set_error(j, kNoMemory, 0, "rivurov: no memory for the decoder");
    }
    return false;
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

int32_t fail_from(Job *j, const Error &e, std::size_t produced) {
    j->out_fill += produced;
    make_ready(j, true);
    set_error(j, kind_of(e.kind()), static_cast<double>(e.offset()), e.what());
    return kFailed;
}

Job *new_job(bool decoding) {
    Job *j = new (std::nothrow) Job;
    if (j == nullptr) return nullptr;
    j->decoding = decoding;
    j->in = static_cast<uint8_t *>(std::malloc(kInBytes));
    j->out = static_cast<uint8_t *>(std::malloc(kOutBytes));
    j->out_cap = kOutBytes;
    if (j->in == nullptr || j->out == nullptr) {
        std::free(j->in);
        std::free(j->out);
        delete j;
        return nullptr;
    }
    return j;
}

void clear_state(Job *j) {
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

EMSCRIPTEN_KEEPALIVE Job *rv_job_new(int32_t decoding) { return new_job(decoding != 0); }

EMSCRIPTEN_KEEPALIVE void rv_job_free(Job *j) {
    if (j == nullptr) return;
    std::free(j->in);
    std::free(j->out);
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
    if (!j->decoding) {
        if (predictor == 3 || (predictor == 2 && (order == 1 || bits != 8))) {
            set_error(j, kUsage, 0, "rivurov: the encoder applies predictor 2 to 8-bit samples only");
            return kFailed;
        }
        try {
            const Format f = order == 1 ? Format::gif(bits, row)
                                        : predictor == 2 ? Format::tiff_predictor(8, samples, row) : Format::tiff();
            j->enc.reset();
            j->enc.emplace(f);
        } catch (const Error &e) {
            j->enc.reset();
            set_error(j, kind_of(e.kind()), 0, e.what());
            return kFailed;
        } catch (const std::bad_alloc &) {
            j->enc.reset();
            set_error(j, kNoMemory, 0, "rivurov: no memory for the encoder");
            return kFailed;
        }
        return 0;
    }
    j->deciding = order == 2 && old == 0;
    return setup_decoder(j, order == 2 && old == 2) ? 0 : kFailed;
}

// The same settings again, for the next stream.
EMSCRIPTEN_KEEPALIVE int32_t rv_restart(Job *j, double expected, double limit) {
    return rv_configure(j, j->s.order, j->s.bits, j->s.samples, j->s.row, j->s.predictor,
                        (j->s.big_endian ? 1 : 0) | (j->s.reverse ? 2 : 0), j->s.old, expected, limit);
}

EMSCRIPTEN_KEEPALIVE uint8_t *rv_in_ptr(Job *j) { return j->in + j->in_off + j->in_fill; }
EMSCRIPTEN_KEEPALIVE uint32_t rv_in_room(Job *j) {
    return static_cast<uint32_t>(kInBytes - j->in_off - j->in_fill);
}
EMSCRIPTEN_KEEPALIVE uint8_t *rv_out_ptr(Job *j) { return j->out; }
EMSCRIPTEN_KEEPALIVE uint32_t rv_ready(Job *j) { return static_cast<uint32_t>(j->ready); }

EMSCRIPTEN_KEEPALIVE int32_t rv_decode(Job *j, uint32_t n, int32_t last) {
    take_ready(j);
    if (j->failed || !j->dec) {
        if (!j->failed) set_error(j, kUsage, 0, "rivurov: the decoder is not set up");
        return kFailed;
    }
    if (j->s.reverse && n != 0) {
        const uint8_t *map = reverse_table().map;
        uint8_t *p = j->in + j->in_off + j->in_fill;
        for (uint32_t i = 0; i < n; ++i) p[i] = map[p[i]];
    }
    j->in_fill += n;
    if (j->deciding) {
        if (j->in_fill < 2 && last == 0) return kNeedInput;
        j->deciding = false;
        if (old_style(j->in + j->in_off, j->in_fill) && !setup_decoder(j, true)) return kFailed;
    }
    j->started = true;
    // Room: whole rows under a pass; within the limit when one applies. At
    // the limit a one-byte probe tells whether the stream holds more.
    std::size_t room = j->out_cap - j->out_fill;
    if (j->pass != Pass::none) room = j->out_cap / j->row_bytes * j->row_bytes - j->out_fill;
    uint8_t probe = 0;
    uint8_t *dst = j->out + j->out_fill;
    bool probing = false;
    if (j->limit >= 0) {
        const double left = j->limit - static_cast<double>(j->dec->total_out());
        if (left < static_cast<double>(room)) room = static_cast<std::size_t>(left);
        if (room == 0) {
            probing = true;
            dst = &probe;
            room = 1;
        }
    }
    rivurov::Progress p;
    try {
        p = j->dec->decode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(dst, room), last != 0);
    } catch (const Error &e) {
        return fail_from(j, e, probing ? 0 : e.produced());
    } catch (const std::bad_alloc &) {
        make_ready(j, true);
        set_error(j, kNoMemory, 0, "rivurov: no memory");
        return kFailed;
    }
    j->in_off += p.consumed;
    j->in_fill -= p.consumed;
    if (j->in_fill == 0) j->in_off = 0;
    if (probing) {
        if (p.produced != 0) {
            make_ready(j, true);
            set_error(j, kTooLarge, static_cast<double>(j->dec->total_in()),
                      "rivurov: the stream decodes to more than the limit of " +
                          std::to_string(static_cast<uint64_t>(j->limit)) + " bytes");
            return kFailed;
        }
    } else {
        j->out_fill += p.produced;
    }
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
    if (j->failed || !j->enc) {
        if (!j->failed) set_error(j, kUsage, 0, "rivurov: the encoder is not set up");
        return kFailed;
    }
    j->in_fill += n;
    try {
        const rivurov::Progress p =
            j->enc->encode(ByteView(j->in + j->in_off, j->in_fill), MutableByteView(j->out, j->out_cap));
        j->in_off += p.consumed;
        j->in_fill -= p.consumed;
        if (j->in_fill == 0) j->in_off = 0;
        j->ready = p.produced;
        return p.status == rivurov::Status::output_full ? kOutputFull : kNeedInput;
    } catch (const Error &e) {
        set_error(j, kind_of(e.kind()), 0, e.what());
    } catch (const std::bad_alloc &) {
        set_error(j, kNoMemory, 0, "rivurov: no memory");
    }
    return kFailed;
}

// Ends the stream: status 1 output full (call again), 2 finished, -1 failed.
EMSCRIPTEN_KEEPALIVE int32_t rv_finish(Job *j) {
    j->ready = 0;
    if (j->failed || !j->enc) {
        if (!j->failed) set_error(j, kUsage, 0, "rivurov: the encoder is not set up");
        return kFailed;
    }
    try {
        const rivurov::Progress p = j->enc->finish(MutableByteView(j->out, j->out_cap));
        j->ready = p.produced;
        return p.status == rivurov::Status::finished ? kFinished : kOutputFull;
    } catch (const Error &e) {
        set_error(j, kind_of(e.kind()), 0, e.what());
    } catch (const std::bad_alloc &) {
        set_error(j, kNoMemory, 0, "rivurov: no memory");
    }
    return kFailed;
}

EMSCRIPTEN_KEEPALIVE double rv_total_in(Job *j) {
    if (j->dec) return static_cast<double>(j->dec->total_in());
    return 0;
}
EMSCRIPTEN_KEEPALIVE double rv_total_out(Job *j) { return j->delivered; }
// 1 when the stream was found to be in the old TIFF LZW convention.
EMSCRIPTEN_KEEPALIVE int32_t rv_old_style(Job *j) {
    return j->dec && j->s.order == 2 && j->dec->format().order == Order::gif ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int32_t rv_error_kind(Job *j) { return j->kind; }
EMSCRIPTEN_KEEPALIVE double rv_error_offset(Job *j) { return j->offset; }
EMSCRIPTEN_KEEPALIVE const char *rv_error_message(Job *j) { return j->message.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t rv_error_message_size(Job *j) { return static_cast<uint32_t>(j->message.size()); }

EMSCRIPTEN_KEEPALIVE int32_t rv_is_old_style(const uint8_t *p, uint32_t n) { return old_style(p, n) ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE uint32_t rv_input_capacity() { return static_cast<uint32_t>(kInBytes); }

EMSCRIPTEN_KEEPALIVE uint32_t rv_version() {
    return RIVUROV_VERSION_MAJOR * 10000 + RIVUROV_VERSION_MINOR * 100 + RIVUROV_VERSION_PATCH;
}

}  // extern "C"
