// rivurov._rivurov: the extension module behind the Python package, over the
// C++ interface (rivurov.hpp), compiled together with the library's sources.
//
// Every call that decodes, encodes or runs a predictor pass does its work
// with the GIL released: buffers come in through the buffer protocol and stay
// held (and so unresizable) for the call; output goes into a bytes object
// allocated beforehand (grown between passes, with the GIL held) or into the
// caller's writable buffer. Failures met without the GIL are recorded in a
// Fault and raised once it is held again.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rivurov.hpp"

namespace {

namespace rv = rivurov;

// The default for every max_size argument here: 2^30 = 1073741824 bytes. It also becomes the
// module's DEFAULT_MAX_SIZE, which goes through a cast to long; the value is below 2^31, so it
// fits even where long has 32 bits.
constexpr std::size_t kDefaultMaxSize = std::size_t{1} << 30;

// ------------------------------------------------------------------ errors

enum class Kind { damaged, truncated, short_stream, too_large, usage, no_memory };

// Set once by PyInit__rivurov through new_error, which leaves each of these owning a reference of
// its own besides the module's. type_for hands them out borrowed.
PyObject *ErrorType, *DamagedType, *TruncatedType, *ShortStreamType, *TooLargeType, *UsageType;

// The string becomes the exception's `kind` attribute, so Python callers can test it: changing one
// changes the interface. The switch has no default, which lets a compiler point out a missing
// case; the return after it covers values outside the enum.
const char *kind_name(Kind k) {
    switch (k) {
    case Kind::damaged: return "damaged";
    case Kind::truncated: return "truncated";
    case Kind::short_stream: return "short_stream";
    case Kind::too_large: return "too_large";
    case Kind::usage: return "usage";
    case Kind::no_memory: return "no_memory";
    }
    return "usage";
}

// Plain C++ data, so it can be filled in while the GIL is released. One Fault lives on the stack
// of the call that uses it; `failed` is what callers test after taking the GIL back. Callers that
// hand back partial output overwrite `produced` with their own running total before raising.
struct Fault {
    bool failed = false;
    Kind kind = Kind::usage;
    int32_t code = 0;
    uint64_t offset = 0;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::string message;

    // Touches the kind and the message only. For failures other than rv::Error the code, offset
    // and counts therefore stay at the zeros they started with.
    void set(Kind k, std::string m) {
        failed = true;
        kind = k;
        message = std::move(m);
    }
};

// Runs `work` (which may throw) and records what went wrong. Safe without
// the GIL: nothing here touches Python.
template <class F>
void guarded(Fault &f, F &&work) noexcept {
    // Nothing may be thrown past this point: callers sit between Py_BEGIN_ALLOW_THREADS and
    // Py_END_ALLOW_THREADS, and an exception leaving that block would skip the step that takes the
    // GIL back. A `return` inside `work` leaves just the lambda, so it is a normal way to stop
    // early.
    try {
        work();
    } catch (const rv::Error &e) {
        // The library's kinds are mapped name by name, not cast, so the two enums may list their
        // members in different orders. A kind without a case here ends up as usage.
        Kind k = Kind::usage;
        switch (e.kind()) {
        case rv::Error::Kind::damaged: k = Kind::damaged; break;
        case rv::Error::Kind::truncated: k = Kind::truncated; break;
        case rv::Error::Kind::short_stream: k = Kind::short_stream; break;
        case rv::Error::Kind::usage: k = Kind::usage; break;
        case rv::Error::Kind::no_memory: k = Kind::no_memory; break;
        case rv::Error::Kind::too_large: k = Kind::too_large; break;
        }
        std::string m = e.what();
        // Drops the library's prefix, which is 9 characters with its colon and space: "rivurov:
        // bad call" is raised as "bad call". rfind with position 0 matches at the very start only,
        // so the same text further on is left alone.
        if (m.rfind("rivurov: ", 0) == 0) m.erase(0, 9);
        f.set(k, std::move(m));
        f.code = e.code();
        f.offset = e.offset();
        f.consumed = e.consumed();
        f.produced = e.produced();
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so this handler has to stand before the
        // general one; the other way round, running out of memory would be reported as a usage
        // error instead of MemoryError.
        f.set(Kind::no_memory, "out of memory");
    } catch (const std::exception &e) {
        f.set(Kind::usage, e.what());
    }
}

// Returns a borrowed reference, unlike most functions here that return a PyObject pointer. The
// module's own exception types are null until PyInit__rivurov has made them, so no fault can be
// raised through this before then.
PyObject *type_for(Kind k) {
    switch (k) {
    case Kind::damaged: return DamagedType;
    case Kind::truncated: return TruncatedType;
    case Kind::short_stream: return ShortStreamType;
    case Kind::too_large: return TooLargeType;
    case Kind::usage: return UsageType;
    case Kind::no_memory: return PyExc_MemoryError;
    }
    return ErrorType;
}

// Takes over the reference to `value`, whether or not setting it works. A null value means that
// creating it failed with a Python error already set, so a constructor call can be nested straight
// in the argument list and the result tested once.
bool set_attr(PyObject *o, const char *name, PyObject *value) {
    if (value == nullptr) return false;
    const int r = PyObject_SetAttrString(o, name, value);
    Py_DECREF(value);
    return r == 0;
}

// Raises the fault; `data` (borrowed, may be null) becomes the exception's
// data attribute: the bytes decoded before the failure.
PyObject *raise_fault(const Fault &f, PyObject *data = nullptr) {
    // Running out of memory gives Python's plain MemoryError, with none of the attributes set
    // below; `data` is then ignored, and stays the caller's to release.
    if (f.kind == Kind::no_memory) return PyErr_NoMemory();
    PyObject *type = type_for(f.kind);
    // With PY_SSIZE_T_CLEAN defined, "s#" reads its length as a Py_ssize_t from the variable
    // arguments, where no conversion takes place; hence the explicit cast from size_t.
    PyObject *exc = PyObject_CallFunction(type, "s#", f.message.data(), static_cast<Py_ssize_t>(f.message.size()));
    if (exc == nullptr) return nullptr;
    // set_attr uses up one reference to `data`. Either branch provides it: a fresh empty bytes
    // object when none was passed, or one more count on the caller's, who goes on owning the
    // first.
    if (data == nullptr) data = PyBytes_FromStringAndSize(nullptr, 0);
    else Py_INCREF(data);
    if (!set_attr(exc, "kind", PyUnicode_FromString(kind_name(f.kind))) ||
        !set_attr(exc, "code", PyLong_FromLong(f.code)) ||
        !set_attr(exc, "offset", PyLong_FromUnsignedLongLong(f.offset)) ||
        !set_attr(exc, "consumed", PyLong_FromSize_t(f.consumed)) ||
        !set_attr(exc, "produced", PyLong_FromSize_t(f.produced)) || !set_attr(exc, "data", data)) {
        Py_DECREF(exc);
        return nullptr;
    }
    // PyErr_SetObject takes references of its own, so the one made above is dropped after it. The
    // result is null on every path, which lets callers write `return raise_fault(f)`.
    PyErr_SetObject(type, exc);
    Py_DECREF(exc);
    return nullptr;
}

// ------------------------------------------------------------------ buffers

struct Buffer {
    // The views given out by bytes() and mutable_bytes() point straight into the exporter's memory
    // and are valid only while this object lives. A Buffer must also be destroyed with the GIL
    // held, so it is declared outside the blocks that release it.
    Py_buffer view{};
    // True only after PyObject_GetBuffer has succeeded. It keeps the destructor from releasing a
    // view that was never filled in, and copying is deleted because two owners would release the
    // same view twice.
    bool held = false;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() {
        if (held) PyBuffer_Release(&view);
    }
    bool get(PyObject *o, int flags, const char *what) {
        // A str does not export a buffer, so it would be refused below in any case; testing for it
        // first gives a message that says what was wrong and, through `what`, in which call.
        if (PyUnicode_Check(o)) {
            PyErr_Format(PyExc_TypeError, "%s: a bytes-like object is required, not 'str'", what);
            return false;
        }
        if (PyObject_GetBuffer(o, &view, flags) < 0) return false;
        held = true;
        return true;
    }
    rv::ByteView bytes() const { return rv::ByteView(static_cast<const uint8_t *>(view.buf), static_cast<std::size_t>(view.len)); }
    rv::MutableByteView mutable_bytes() const {
        return rv::MutableByteView(static_cast<uint8_t *>(view.buf), static_cast<std::size_t>(view.len));
    }
};

// ------------------------------------------------------------------ layouts

// How a stream is coded, from the keyword arguments: the Format the C++
// Decoder or Encoder gets, and the predictor pass this module runs over
// whole rows where the C++ coder does not (Predictor 2 at 16, 32 and 64
// bits; Predictor 3).
struct Plan {
    // With `pass` none, whatever predictor there is has been put into `format` and is left to the
    // C++ coder. With the other two, `format` is plain TIFF and run_pass does the differencing, on
    // decoded bytes after a Decoder or on input bytes before an Encoder.
    rv::Format format;
    enum class Pass { none, horizontal, floating } pass = Pass::none;
    rv::SampleLayout layout;
    // Stays 0 when there is no pass. Code that divides by it must look at `pass` first, as
    // partial_pass, whole_rows_or_fail and deliver do.
    std::size_t row_bytes = 0;  // bytes in a row of the pass
};

bool parse_byteorder(const char *s, rv::ByteOrder &b) {
    const std::string v = s;
    // The signs are the ones NumPy uses in its dtype strings, so a dtype's byteorder can be handed
    // on as it is. "|" is NumPy's mark for types where byte order does not apply, such as single
    // bytes, and native does for those.
    if (v == "native" || v == "=" || v == "|") b = rv::ByteOrder::native;
    else if (v == "little" || v == "<") b = rv::ByteOrder::little;
    else if (v == "big" || v == ">") b = rv::ByteOrder::big;
    else {
        PyErr_Format(PyExc_ValueError, "byteorder must be 'little', 'big' or 'native' (or '<', '>', '='), not %R",
                     PyUnicode_FromString(s));
        return false;
    }
    return true;
}

struct Options {
    // The string members are borrowed pointers: defaults point at literals, others into the UTF-8
    // form cached inside the caller's str objects. They last as long as the call's arguments do,
    // so nothing that outlives the call may keep an Options; make_plan turns them into enum
    // values.
    const char *order = "tiff";
    int bits = 8;
    int samples = 1;
    Py_ssize_t row = 0;
    int predictor = 1;
    const char *byteorder = "native";
    // An int and not a bool because the "p" format of PyArg_ParseTupleAndKeywords writes through
    // an int pointer.
    int indices = 0;             // GIF: one index byte a pixel, bits = code size
    const char *tiff_lzw = "detect";
};

// Checks the whole set of layout arguments and fills in `p`; on false a Python exception is set.
// It runs with the GIL held, before any codec exists. `encoder` narrows what is accepted, since
// the decoder handles predictor 2 at depths the encoder does not. `p` is expected to be freshly
// made: `pass` and `row_bytes` are written only where a pass is needed.
bool make_plan(const Options &o, bool encoder, Plan &p) {
    const std::string order = o.order;
    if (o.bits < 1 || o.bits > 64) {
        PyErr_Format(PyExc_ValueError, "bits must be between 1 and 64, not %d", o.bits);
        return false;
    }
    if (o.samples < 1) {
        PyErr_Format(PyExc_ValueError, "samples must be at least 1, not %d", o.samples);
        return false;
    }
    if (o.row < 0) {
        PyErr_SetString(PyExc_ValueError, "row must not be negative");
        return false;
    }
    // The conversions come after the range checks on purpose: a negative int turned unsigned would
    // become a huge count and get past any later test for being too small.
    const unsigned bits = static_cast<unsigned>(o.bits), samples = static_cast<unsigned>(o.samples);
    const std::size_t row = static_cast<std::size_t>(o.row);
    // The layout is filled in for every order and predictor, but it is read only by run_pass, that
    // is when `pass` is not none. The Format functions below take their bits, samples and row as
    // arguments of their own.
    if (!parse_byteorder(o.byteorder, p.layout.order)) return false;
    p.layout.bits_per_sample = bits;
    p.layout.samples_per_pixel = samples;
    p.layout.row_pixels = row;
    if (order == "gif") {
        if (o.predictor != 1) {
            PyErr_SetString(PyExc_ValueError, "GIF order has no predictor");
            return false;
        }
        if (samples != 1) {
            PyErr_SetString(PyExc_ValueError, "GIF order takes one sample per pixel");
            return false;
        }
        // In index mode each pixel is a byte of its own, so `row` plays no part and is not passed
        // on. Without it the pixels are packed and `row` matters, as rows begin on a byte
        // boundary.
        if (o.indices) {
            if (bits > 8) {
                PyErr_Format(PyExc_ValueError, "GIF code sizes are 2 to 8, not %d", o.bits);
                return false;
            }
            p.format = rv::Format::gif_indices(bits);
        } else {
            p.format = rv::Format::gif(bits, row);
        }
        return true;
    }
    if (order != "tiff") {
        PyErr_Format(PyExc_ValueError, "order must be 'tiff' or 'gif', not %R", PyUnicode_FromString(o.order));
        return false;
    }
    if (o.indices) {
        PyErr_SetString(PyExc_ValueError, "indices=True is a GIF-order layout");
        return false;
    }
    const std::string lzw = o.tiff_lzw;
    rv::TiffLzw form;
    if (lzw == "detect") form = rv::TiffLzw::detect;
    else if (lzw == "standard") form = rv::TiffLzw::standard;
    else if (lzw == "old_style") form = rv::TiffLzw::old_style;
    else {
        PyErr_Format(PyExc_ValueError, "tiff_lzw must be 'detect', 'standard' or 'old_style', not %R",
                     PyUnicode_FromString(o.tiff_lzw));
        return false;
    }
    if (encoder && form == rv::TiffLzw::old_style) {
        PyErr_SetString(PyExc_ValueError, "the encoder writes standard TIFF LZW only");
        return false;
    }
    switch (o.predictor) {
    case 1:
        // tiff_lzw is set on the Format after it is made, here and in the two other TIFF branches.
        // A new branch that forgot it would quietly ignore the caller's choice.
        p.format = rv::Format::tiff();
        p.format.tiff_lzw = form;
        return true;
    case 2:
    case 3:
        // Both predictors work along a row and start over with the next, so the row length is part
        // of the arithmetic. The default of 0 stands for "not given" and cannot be used.
        if (row == 0) {
            PyErr_Format(PyExc_ValueError, "predictor %d needs row (pixels per row)", o.predictor);
            return false;
        }
        break;
    default:
        PyErr_Format(PyExc_ValueError, "predictor must be 1 (none), 2 (horizontal) or 3 (floating point), not %d",
                     o.predictor);
        return false;
    }
    if (o.predictor == 2) {
        // These depths go into the Format and leave `pass` at none. With predictor 2, 8 bits and 3
        // samples the Decoder gives finished bytes; the same call at 16 bits goes on below and
        // gets the horizontal pass. The 1-, 2- and 4-bit cases are for decoding one sample per
        // pixel only.
        if (bits == 8 || (!encoder && samples == 1 && (bits == 1 || bits == 2 || bits == 4))) {
            p.format = rv::Format::tiff_predictor(bits, samples, row);
            p.format.tiff_lzw = form;
            return true;
        }
        if (bits != 16 && bits != 32 && bits != 64) {
            PyErr_Format(PyExc_ValueError, "predictor 2 %s %d-bit samples (%s)", encoder ? "encodes" : "decodes",
                         o.bits, encoder ? "8, 16, 32 or 64 bits" : "1, 2 and 4 bits (one sample), 8, 16, 32 or 64 bits");
            return false;
        }
        p.pass = Plan::Pass::horizontal;
    } else {
        if (bits != 16 && bits != 32 && bits != 64) {
            PyErr_Format(PyExc_ValueError, "predictor 3 takes 16-, 32- or 64-bit floating-point samples, not %d bits",
                         o.bits);
            return false;
        }
        p.pass = Plan::Pass::floating;
    }
    p.format = rv::Format::tiff();
    p.format.tiff_lzw = form;
    // The depth is 16, 32 or 64 by now, so dividing by 8 leaves no remainder. For row = 100,
    // samples = 3 and bits = 16 a row takes 100 * 3 * 2 = 600 bytes.
    p.row_bytes = row * samples * (bits / 8);
    return true;
}

// The pass over `n` bytes of whole rows (a last partial row too, for the
// horizontal pass). No GIL needed; throws rv::Error on a layout it refuses.
void run_pass(const Plan &p, uint8_t *data, std::size_t n, bool undo, std::vector<uint8_t> &scratch) {
    // Empty output is common in streaming, and the data pointer of an empty vector may be null.
    // Returning here means the library is not handed such a view.
    if (n == 0) return;
    rv::MutableByteView v(data, n);
    if (p.pass == Plan::Pass::horizontal) {
        if (undo) rv::undo_horizontal_predictor(v, p.layout);
        else rv::apply_horizontal_predictor(v, p.layout);
    } else if (p.pass == Plan::Pass::floating) {
        // The floating-point pass needs a row's worth of working space. The vector grows and never
        // shrinks here, so a streaming object that passes in the same one for each call allocates
        // it once.
        if (scratch.size() < p.row_bytes) scratch.resize(p.row_bytes);
        if (undo) rv::undo_float_predictor(v, p.layout, rv::MutableByteView(scratch));
        else rv::apply_float_predictor(v, p.layout, rv::MutableByteView(scratch));
    }
}

// After a failure: the pass over what was decoded, as far as it goes (the
// floating-point pass over whole rows only).
void partial_pass(const Plan &p, uint8_t *data, std::size_t n) noexcept {
    // The pass is tested before the modulo below, because row_bytes is 0 without one.
    if (p.pass == Plan::Pass::none) return;
    try {
        std::vector<uint8_t> scratch;
        // Rounds down to whole rows: with 600-byte rows and 1500 bytes decoded, the pass covers
        // 1200 and the last 300 stay as they came out of the decoder, still differenced.
        if (p.pass == Plan::Pass::floating) n -= n % p.row_bytes;
        run_pass(p, data, n, true, scratch);
    } catch (...) {
    }
}

void whole_rows_or_fail(const Plan &p, std::size_t n) {
    // Throws instead of setting a Python error, since its callers run inside guarded without the
    // GIL. The horizontal pass is let through at any length because it can work on a partial last
    // row. A 600-byte row with n = 1500 leaves 300 over and is refused for the floating-point
    // pass.
    if (p.pass == Plan::Pass::floating && n % p.row_bytes != 0)
        throw rv::Error(rv::Error::Kind::usage, LZW_OK, 0,
                        "predictor 3: " + std::to_string(n) + " bytes are not whole rows of " +
                            std::to_string(p.row_bytes) + " bytes");
}

// None means "no size", reported through `has`, and leaves `size` as the caller set it. On false a
// Python exception is set.
bool parse_size(PyObject *o, bool &has, std::size_t &size, const char *what) {
    has = o != Py_None;
    if (!has) return true;
    if (!PyLong_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None", what);
        return false;
    }
    size = PyLong_AsSize_t(o);
    // PyLong_AsSize_t signals failure with (size_t)-1, which is also a possible value, so the
    // error indicator has to be asked as well. Its error is cleared and raised anew as a
    // ValueError that names the argument.
    if (size == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be a non-negative int", what);
        return false;
    }
    // Python counts lengths in Py_ssize_t, so a larger size could not become a bytes object, and
    // the casts to Py_ssize_t later on would turn it negative.
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_Format(PyExc_ValueError, "%s is too large", what);
        return false;
    }
    return true;
}

bool parse_max_size(Py_ssize_t v, std::size_t &out) {
    if (v < 0) {
        PyErr_SetString(PyExc_ValueError, "max_size must not be negative");
        return false;
    }
    out = static_cast<std::size_t>(v);
    return true;
}

// ------------------------------------------------------------------ fast arguments

// The arguments of decode() and encode(), the calls made once a strip, read
// straight from the vectorcall arrays: names matched by their interned
// strings, each value converted where it is used.
struct Param {
    // The C string serves error messages and the interning; `key` is what keyword names are
    // compared with. It is null until intern_params has run, which PyInit__rivurov does before it
    // creates the module.
    const char *name;
    PyObject *key;  // interned at module set-up
};

bool fast_args(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Param *params,
               int count, int positional, int required, PyObject **values) {
    // Null in `values` means "not given", and the *_arg helpers then leave the default in place.
    // The references stored later are borrowed from the caller's argument array and are valid for
    // the length of the call.
    for (int i = 0; i < count; ++i) values[i] = nullptr;
    if (nargs > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional arguments (%zd given)", fname, positional, nargs);
        return false;
    }
    // The array holds the positional values first and then the keyword values in the order of
    // kwnames. For decode(data, 100, bits=16) nargs is 2 and kwnames is ("bits",), so the 16 is
    // args[2 + 0] and lands in values[kBits].
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        int found = -1;
        // The first loop compares pointers: names written out in a call are normally interned, as
        // the keys are, so they match without looking at characters. The second compares text, for
        // equal strings that are separate objects, such as keys built at run time and passed with
        // **.
        for (int i = 0; i < count && found < 0; ++i)
            if (key == params[i].key) found = i;
        for (int i = 0; i < count && found < 0; ++i)
            if (PyUnicode_Compare(key, params[i].key) == 0) found = i;
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
            return false;
        }
        // The slot is already filled when an argument came both by position and by name, as in
        // decode(data, 100, size=100).
        if (values[found] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, params[found].name);
            return false;
        }
        values[found] = args[nargs + k];
    }
    // The required parameters are taken to be the first ones of the table, so a new required
    // parameter has to go in front of the optional ones.
    for (int i = 0; i < required; ++i)
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fname, params[i].name);
            return false;
        }
    return true;
}

bool str_arg(PyObject *v, const char *name, const char *&out) {
    // Leaving `out` alone when the argument is missing is what makes the initial values in Options
    // act as defaults; the helpers below do the same.
    if (v == nullptr) return true;
    if (!PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be a str", name);
        return false;
    }
    // The pointer belongs to the str object, which keeps the UTF-8 form for as long as it lives,
    // so there is nothing to free. It is null, with an exception set, for a str that has no UTF-8
    // form, such as one with a lone surrogate.
    out = PyUnicode_AsUTF8(v);
    return out != nullptr;
}

bool int_arg(PyObject *v, const char *name, int &out) {
    if (v == nullptr) return true;
    if (!PyLong_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int", name);
        return false;
    }
    const long x = PyLong_AsLong(v);
    if (x == -1 && PyErr_Occurred()) return false;
    // Needed where long is wider than int: there a value of 2^32 + 8 would pass PyLong_AsLong and
    // be cut down to 8 by the cast, a valid depth the caller never asked for.
    if (x < INT_MIN || x > INT_MAX) {
        PyErr_Format(PyExc_ValueError, "%s is out of range", name);
        return false;
    }
    out = static_cast<int>(x);
    return true;
}

bool ssize_arg(PyObject *v, const char *name, Py_ssize_t &out) {
    if (v == nullptr) return true;
    if (!PyLong_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int", name);
        return false;
    }
    out = PyLong_AsSsize_t(v);
    // -1 is both the error value and a legal number, so failure is the two together. A real -1 is
    // passed on and refused later, by make_plan for `row` and by parse_max_size for `max_size`.
    return !(out == -1 && PyErr_Occurred());
}

bool bool_arg(PyObject *v, int &out) {
    if (v == nullptr) return true;
    // Takes any object and asks for its truth value, as the "p" format does in the streaming
    // constructors. A negative result means that the object's own truth test raised.
    const int t = PyObject_IsTrue(v);
    if (t < 0) return false;
    out = t;
    return true;
}

// The positions in decode_params and in the `values` array that fast_args fills. The enum, the
// table and kDecodeParams have to change together. kData and kSize come first because those two
// may be given by position to decode().
enum { kData, kSize, kOrder, kBits, kSamples, kRow, kPredictor, kByteorder, kOut, kMaxSize, kIndices, kTiffLzw };
Param decode_params[] = {{"data", nullptr},      {"size", nullptr},  {"order", nullptr},    {"bits", nullptr},
                         {"samples", nullptr},   {"row", nullptr},   {"predictor", nullptr}, {"byteorder", nullptr},
                         {"out", nullptr},       {"max_size", nullptr}, {"indices", nullptr}, {"tiff_lzw", nullptr}};
constexpr int kDecodeParams = 12;

// decode() and encode() share the layout keywords; encode takes no size,
// max_size or tiff_lzw.
bool layout_args(PyObject **v, Options &o) {
    // Stops at the first argument that fails, with its Python error set, so no conversion runs
    // while an exception is pending.
    return str_arg(v[kOrder], "order", o.order) && int_arg(v[kBits], "bits", o.bits) &&
           int_arg(v[kSamples], "samples", o.samples) && ssize_arg(v[kRow], "row", o.row) &&
           int_arg(v[kPredictor], "predictor", o.predictor) && str_arg(v[kByteorder], "byteorder", o.byteorder) &&
           bool_arg(v[kIndices], o.indices) && str_arg(v[kTiffLzw], "tiff_lzw", o.tiff_lzw);
}

bool intern_params() {
    for (Param &p : decode_params) {
        // The references are kept for the life of the process. That is what allows fast_args to
        // compare the key pointers without counting references.
        p.key = PyUnicode_InternFromString(p.name);
        if (p.key == nullptr) return false;
    }
    return true;
}

// ------------------------------------------------------------------ one-shot decode

// One Decoder per thread for the one-shot calls, set up again only when the
// format changes: a call then costs no table allocation, and the heap is
// not churned by a table block and a carry buffer given back every call.
// (Used only while this thread runs the call: the GIL may be released, but
// nothing else runs on this thread meanwhile.)
bool same_format(const rv::Format &a, const rv::Format &b) {
    // Any field of the Format that changes how a stream is read has to be compared here. If one
    // were left out, a thread's decoder set up for the old value would be used again for a stream
    // coded with the new one.
    return a.order == b.order && a.bits_per_sample == b.bits_per_sample && a.samples_per_pixel == b.samples_per_pixel &&
           a.row_pixels == b.row_pixels && a.indices == b.indices && a.tiff_lzw == b.tiff_lzw;
}

// Packed GIF indices (code sizes 2 and 4, unpacked by the C++ Decoder).
bool unpacked_indices(const rv::Format &f) {
    return f.order == rv::Order::gif && f.indices && (f.bits_per_sample <= 2 || f.bits_per_sample == 4);
}

rv::Decoder &thread_decoder(const rv::Format &format) {
    // Both are per thread, so no lock is needed. The reference returned stays good until the same
    // thread asks for a decoder of another format, which destroys this one, or until the thread
    // ends.
    static thread_local std::unique_ptr<rv::Decoder> decoder;
    static thread_local rv::Format current;
    if (!decoder || !same_format(current, format)) {
        // The old decoder is destroyed before the new one is made, so the two never take up memory
        // together. Should the constructor throw, the pointer is left null and the next call comes
        // back to this branch. `current` is updated last, once there is a decoder that it
        // describes.
        decoder.reset();  // (a failed reset leaves none behind)
        decoder.reset(new rv::Decoder(format));
        current = format;
    } else {
        try {
            // This calls the Decoder's own reset, to start a new stream on the same object; the
            // one in the handler below belongs to the unique_ptr and destroys the object. Many
            // strips in one layout thus cost a single construction per thread.
            decoder->reset();
        } catch (...) {
            decoder.reset();  // set up afresh next time
            throw;
        }
    }
    return *decoder;
}

// The whole stream into `out`: exactly out.size() bytes when `exact`, else
// up to its end code (more than fits is too large). `made` is the count of
// bytes written, also when it throws.
void decode_whole(const Plan &plan, rv::ByteView in, rv::MutableByteView out, bool exact, std::size_t &made) {
    rv::Decoder &d = thread_decoder(plan.format);
    // The decoder may have served a call with another bound, so the limit is set on both branches.
    // In the exact case it is lifted, and the expected size alone decides where decoding stops.
    if (exact) {
        d.limit(rv::unknown_size);
        d.expect(out.size());
    } else {
        d.limit(out.size());
    }
    try {
        made = d.decode(in, out, true).produced;
    } catch (rv::Error &e) {
        // Assigned, not added: the whole stream goes through a single decode call, so the error's
        // count is the total. `made` is a reference parameter because a return value would be lost
        // when this throws.
        made = e.produced();
        partial_pass(plan, out.data(), made);
        throw;
    }
    // Runs outside the try block, after `made` has been set. If the length turns out not to be
    // whole rows, the caller still learns how many bytes lie in `out`.
    whole_rows_or_fail(plan, made);
    std::vector<uint8_t> scratch;
    run_pass(plan, out.data(), made, true, scratch);
}

// The one-shot calls go through the C++ interface's decode_all where it does
// more than the streaming calls: packed GIF indices (code sizes 2 and 4)
// whose stream ends short, where it decodes again a pixel a byte for the
// exact count; and an expected size beyond what the input can give, where
// it allocates only what the input can give.
bool through_decode_all(const Plan &plan, std::size_t in_size, std::size_t size) {
    const rv::Format &f = plan.format;
    // Holds for these formats whatever the size is. The call in py_decode that passes 0 as the
    // size relies on it to ask this question alone.
    if (unpacked_indices(f)) return true;
    // (The narrowest code: TIFF order 9 bits, GIF order one more than the
    // code size, which is at least 2.)
    const unsigned width = f.order == rv::Order::gif ? std::max(2u, std::min(8u, f.bits_per_sample)) + 1 : 9;
    // For instance, a tiny input with a size of many gigabytes exceeds the bound and takes the
    // decode_all route, so the claimed size is not allocated up front. For GIF order at 1 bit the
    // narrowest code is max(2, 1) + 1 = 3 bits wide, at 8 bits it is 9.
    return size > rv::detail::decoded_bound(in_size, width);
}

// decode_all with the size, through the pass; on a failure `partial` holds
// what came before it (through the pass as far as it goes).
std::vector<uint8_t> decode_vector(const Plan &plan, rv::ByteView in, std::size_t size, std::vector<uint8_t> &partial) {
    rv::Decoder &d = thread_decoder(plan.format);
    // Lifts any bound that an earlier call on this thread has left in place. Here the size handed
    // to decode_all is what counts.
    d.limit(rv::unknown_size);
    std::vector<uint8_t> v;
    try {
        v = d.decode_all(in, size);
    } catch (rv::Error &e) {
        // The bytes have to be taken out of the exception object before it is gone, and they go to
        // a reference parameter because nothing is returned on this path. They get the predictor
        // pass too, as far as it goes, so that partial data has the same form as a full result.
        partial = e.take_data();
        partial_pass(plan, partial.data(), partial.size());
        throw;
    }
    whole_rows_or_fail(plan, v.size());
    std::vector<uint8_t> scratch;
    run_pass(plan, v.data(), v.size(), true, scratch);
    return v;
}

// Shrinks (or grows) a bytes object this module made and still owns alone.
bool resize_bytes(PyObject *&b, std::size_t n) {
    // On failure _PyBytes_Resize frees the object, sets `b` to null and raises MemoryError.
    // Callers must then return without another Py_DECREF. On success the object may have moved, so
    // data pointers taken earlier are out of date.
    return _PyBytes_Resize(&b, static_cast<Py_ssize_t>(n)) == 0;
}

uint8_t *bytes_data(PyObject *b) { return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(b)); }

PyObject *bytes_of(const std::vector<uint8_t> &v) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(v.data()), static_cast<Py_ssize_t>(v.size()));
}

// Decodes with no size known. Each round decodes into the room left without the GIL, then the
// bytes object is made larger with the GIL held. The stream's state stays in the thread's Decoder
// between rounds, while `used` and `made` say how far input and output have got. The predictor
// pass waits until all the output is there.
PyObject *decode_growing(const Plan &plan, rv::ByteView in, std::size_t max_size) {
    // Starts at four times the input, but at least 4096 bytes and at most max_size: 10,000 bytes
    // of input give 40,000, 500 bytes give 4096. From 2^40 bytes on the factor is dropped, which
    // keeps the product far from overflowing.
    std::size_t cap = std::min(std::max<std::size_t>(4096, in.size() >= (std::size_t{1} << 40) ? in.size() : in.size() * 4),
                               max_size);
    PyObject *buf = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (buf == nullptr) return nullptr;
    rv::Decoder *d = nullptr;
    std::size_t made = 0, used = 0;
    Fault f;
    for (;;) {
        // Tells the two normal ways out of the lambda apart: true once the stream has ended, still
        // false when it returned to ask for more room.
        bool done = false;
        // Fetched anew each round, because growing the object may have moved it.
        uint8_t *dst = bytes_data(buf);
        Py_BEGIN_ALLOW_THREADS
        guarded(f, [&] {
            try {
                // On the first round only: thread_decoder starts the stream over, so calling it
                // again after a resize would lose the codes read so far. It is called inside
                // guarded because setting up a decoder can throw.
                if (!d) {
                    d = &thread_decoder(plan.format);
                    d->limit(max_size);
                }
                // At the bound the decoder looks past it on its own (and
                // finishes, or fails with too_large).
                for (int at_bound = 0; at_bound < 2; ++at_bound) {
                    const rv::Progress p = d->decode(in.subspan(used), rv::MutableByteView(dst + made, cap - made), true);
                    used += p.consumed;
                    made += p.produced;
                    if (p.status == rv::Status::finished) break;
                    // Leaves the lambda, not the function. `done` is still false, so the outer
                    // loop enlarges the buffer and comes back with the same decoder, reading on
                    // from `used`.
                    if (cap < max_size) return;  // grow
                    if (at_bound == 1)
                        throw rv::Error(rv::Error::Kind::too_large, LZW_OK, d->total_in(), "more than max_size");
                }
            } catch (rv::Error &e) {
                // Added, not assigned, since `made` already counts the earlier rounds. The partial
                // pass then starts at the front of the buffer: no round before this one has undone
                // any differencing.
                made += e.produced();
                partial_pass(plan, dst, made);
                throw;
            }
            done = true;
            whole_rows_or_fail(plan, made);
            std::vector<uint8_t> scratch;
            run_pass(plan, dst, made, true, scratch);
        });
        Py_END_ALLOW_THREADS
        if (f.failed || done) break;
        // Doubles up to max_size without computing a product that could overflow. With max_size
        // 100,000 a capacity of 40,000 becomes 80,000, and then, as 80,000 is more than half of
        // the maximum, 100,000 exactly.
        cap = cap > max_size / 2 ? max_size : cap * 2;
        if (!resize_bytes(buf, cap)) return nullptr;
    }
    // Cuts the object to the bytes written. Its memory was never initialised, so this also keeps
    // what lies beyond `made` from reaching Python, on success and on failure alike.
    if (!resize_bytes(buf, made)) return nullptr;
    if (f.failed) {
        // The library's own count covers the last decode call; the exception should give the total
        // over all rounds, which is also the length of its `data`.
        f.produced = made;
        raise_fault(f, buf);
        Py_DECREF(buf);
        return nullptr;
    }
    return buf;
}

const char *decode_doc =
    "decode(data, size=None, *, order='tiff', bits=8, samples=1, row=0, predictor=1,\n"
    "       byteorder='native', out=None, max_size=DEFAULT_MAX_SIZE, indices=False,\n"
    "       tiff_lzw='detect')\n"
    "--\n\n"
    "Decode one LZW stream.\n\n"
    "data: any contiguous buffer (bytes, bytearray, memoryview, numpy array).\n"
    "size: the expected size (a TIFF strip's): decoding stops once that many\n"
    "  bytes are out; a stream that gives fewer raises ShortStreamError (end\n"
    "  code seen) or TruncatedError (input ran out). Without it the stream is\n"
    "  decoded to its end code, and more than max_size bytes raise\n"
    "  TooLargeError.\n"
    "order: 'tiff' (TIFF 6.0 LZW) or 'gif' (GIF89a LZW, the bare codes).\n"
    "bits, samples, row: bits per sample, samples per pixel, pixels per row.\n"
    "  GIF order: bits 1 to 8; at 1, 2 and 4 the pixels come packed (first\n"
    "  pixel in the most significant bits; with row, rows start on a byte).\n"
    "indices: GIF order, one palette index a byte at every code size (bits\n"
    "  is the LZW minimum code size, 2 to 8).\n"
    "predictor: 1 none, 2 horizontal differencing (1, 2, 4 bits with one\n"
    "  sample; 8, 16, 32, 64 bits), 3 floating point (16, 32, 64 bits): undone.\n"
    "byteorder: 'little', 'big' or 'native': the samples' byte order (wide\n"
    "  predictors).\n"
    "tiff_lzw: 'detect' (old-style strips of early TIFF writers are told by\n"
    "  their first two bytes), 'standard' or 'old_style'.\n"
    "out: a writable buffer to decode into (no copy); then the count of bytes\n"
    "  written is returned. Without size the stream must fit in it.\n\n"
    "Returns bytes (or the count written into out). Raises DamagedError,\n"
    "TruncatedError, ShortStreamError, TooLargeError (all rivurov.Error, a\n"
    "ValueError) with .offset and .data (the bytes decoded before the fault).";

PyObject *py_decode(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *v[kDecodeParams];
    if (!fast_args("decode", args, nargs, kwnames, decode_params, kDecodeParams, 2, 1, v)) return nullptr;
    // A missing argument and an explicit None are made the same here, so the code below has one
    // case to test.
    PyObject *data = v[kData], *size_obj = v[kSize] ? v[kSize] : Py_None, *out_obj = v[kOut] ? v[kOut] : Py_None;
    Options o;
    Py_ssize_t max_size_arg = static_cast<Py_ssize_t>(kDefaultMaxSize);
    if (!layout_args(v, o) || !ssize_arg(v[kMaxSize], "max_size", max_size_arg)) return nullptr;
    bool has_size;
    std::size_t size = 0, max_size;
    Plan plan;
    // All plain arguments are checked before the input buffer is taken. max_size is used only on
    // the path with neither `size` nor `out`; otherwise one of those sets the bound, though a bad
    // max_size is still refused.
    if (!parse_size(size_obj, has_size, size, "size") || !parse_max_size(max_size_arg, max_size) ||
        !make_plan(o, false, plan))
        return nullptr;
    // Lives to the end of the function, so `src` stays valid through every stretch without the GIL
    // below, and it is released by the destructor after the GIL is back.
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "decode")) return nullptr;
    const rv::ByteView src = in.bytes();

    if (out_obj != Py_None) {
        Buffer ob;
        // Under the buffer protocol a request without shape or strides is met with contiguous
        // memory or refused, so a plain pointer and length are enough to describe the output.
        if (!ob.get(out_obj, PyBUF_WRITABLE, "decode out")) return nullptr;
        rv::MutableByteView dst = ob.mutable_bytes();
        if (has_size) {
            if (size > dst.size())
                return PyErr_Format(PyExc_ValueError, "out holds %zd bytes, fewer than size (%zu)", ob.view.len, size);
            // Narrows the view to the expected size: with size = 100 and a buffer of 4096 bytes,
            // the decoder is handed the first 100 and the rest of the caller's buffer is out of
            // its reach.
            dst = dst.subspan(0, size);
        }
        Fault f;
        std::size_t made = 0;
        // Passing 0 as the size switches off the test against the input's bound, since no bound is
        // below 0. That test is about not allocating too much, and here the caller's buffer exists
        // already. What is left is the question of unpacked GIF indices.
        const bool replay = has_size && plan.format.order == rv::Order::gif && through_decode_all(plan, src.size(), 0);
        Py_BEGIN_ALLOW_THREADS
        guarded(f, [&] {
            if (!replay) {
                decode_whole(plan, src, dst, has_size, made);
                return;
            }
            std::vector<uint8_t> partial;
            try {
                const std::vector<uint8_t> got = decode_vector(plan, src, dst.size(), partial);
                // decode_vector gives a vector of its own, so this path costs a copy that the
                // direct one above does not. The copy is made without the GIL, into a buffer that
                // `ob` keeps held.
                std::memcpy(dst.data(), got.data(), got.size());
                made = got.size();
            } catch (...) {
                // Failure leaves `out` in the same state as on the direct path: the bytes decoded
                // before the fault are at its start and `made` counts them. The minimum keeps the
                // copy inside the buffer whatever the length of the partial data.
                made = std::min(partial.size(), dst.size());
                if (made) std::memcpy(dst.data(), partial.data(), made);
                throw;
            }
        });
        Py_END_ALLOW_THREADS
        if (f.failed) {
            f.produced = made;
            // The exception gets a copy of the partial bytes, even though they are in `out` as
            // well, so that `.data` is a bytes object whichever way decode() was called.
            PyObject *part = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(dst.data()),
                                                       static_cast<Py_ssize_t>(made));
            if (part == nullptr) return nullptr;
            raise_fault(f, part);
            Py_DECREF(part);
            return nullptr;
        }
        return PyLong_FromSize_t(made);
    }

    if (!has_size) return decode_growing(plan, src, max_size);

    if (through_decode_all(plan, src.size(), size)) {
        std::vector<uint8_t> got, partial;
        Fault f;
        Py_BEGIN_ALLOW_THREADS
        guarded(f, [&] { got = decode_vector(plan, src, size, partial); });
        Py_END_ALLOW_THREADS
        if (f.failed) {
            PyObject *part = bytes_of(partial);
            if (part == nullptr) return nullptr;
            // Overwrites the library's count so that `.produced` and the length of `.data` agree.
            f.produced = partial.size();
            raise_fault(f, part);
            Py_DECREF(part);
            return nullptr;
        }
        return bytes_of(got);
    }

    // Made at its final size and not initialised; the decoder writes straight into it. With an
    // expected size, a stream that gives fewer bytes is a fault, so on success nothing has to be
    // trimmed.
    PyObject *buf = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (buf == nullptr) return nullptr;
    const rv::MutableByteView dst(bytes_data(buf), size);
    Fault f;
    std::size_t made = 0;
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] { decode_whole(plan, src, dst, true, made); });
    Py_END_ALLOW_THREADS
    if (f.failed) {
        f.produced = made;
        // If shrinking fails, the object is already gone and MemoryError is set, so raising the
        // fault and the Py_DECREF are both skipped.
        if (resize_bytes(buf, made)) {
            raise_fault(f, buf);
            Py_DECREF(buf);
        }
        return nullptr;
    }
    return buf;
}

// ------------------------------------------------------------------ one-shot encode

// Applies the forward pass to a copy of the input when there is one.
rv::ByteView prepared_input(const Plan &plan, rv::ByteView in, std::vector<uint8_t> &copy) {
    if (plan.pass == Plan::Pass::none) return in;
    // Tested before the copy is made, so that a length the floating-point pass cannot take is
    // refused without spending memory on it.
    whole_rows_or_fail(plan, in.size());
    // The pass works in place, and the caller's buffer may be read-only and must not change in any
    // case. The view returned points into `copy`, so `copy` has to live as long as the view, and
    // must not be resized meanwhile.
    copy.assign(in.begin(), in.end());
    std::vector<uint8_t> scratch;
    run_pass(plan, copy.data(), copy.size(), false, scratch);
    return rv::ByteView(copy);
}

std::size_t encode_bound(const Plan &plan, std::size_t n) {
    // TIFF order: at most 12 bits a byte and a clear code every few
    // thousand; GIF order at small depths: start at twice, grow if needed.
    if (plan.format.order == rv::Order::gif && plan.format.bits_per_sample < 8) return n * 2 + 1024;
    // For 1000 bytes this gives 1000 + 500 + 1024 = 2524, and the GIF branch above 2000 + 1024 =
    // 3024. It is a first guess and not a promise: both the one-shot encoder and encoder_feed
    // enlarge their output when the encoder asks for more room.
    return n + n / 2 + 1024;
}

const char *encode_doc =
    "encode(data, *, order='tiff', bits=8, samples=1, row=0, predictor=1,\n"
    "       byteorder='native', out=None, indices=False)\n"
    "--\n\n"
    "Encode bytes into one LZW stream (clear code first, end code last).\n\n"
    "data: any contiguous buffer. order, bits, samples, row, predictor and\n"
    "byteorder as for decode(); the predictor is applied (Predictor 2 at 8,\n"
    "16, 32, 64 bits; Predictor 3 at 16, 32, 64 bits, whole rows) to a copy.\n"
    "GIF order at 1, 2 and 4 bits takes packed pixels (first pixel in the\n"
    "most significant bits; with row, rows start on byte boundaries); with\n"
    "indices=True one index a byte at every code size (bits: 2 to 8). A byte\n"
    "beyond 2^bits raises UsageError (.offset: its place in data).\n"
    "out: a writable buffer to encode into; then the count of bytes written is\n"
    "returned (ValueError if the stream does not fit).\n\n"
    "Returns bytes (or the count written into out).";

PyObject *py_encode(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *v[kDecodeParams];
    // Uses decode()'s table with one positional argument instead of two, so a second positional
    // value is an error here and not taken for a size.
    if (!fast_args("encode", args, nargs, kwnames, decode_params, kDecodeParams, 1, 1, v)) return nullptr;
    // The shared table knows these names, so fast_args lets them through; they are refused here
    // with the wording used for an unknown keyword.
    for (int k : {kSize, kMaxSize, kTiffLzw})
        if (v[k] != nullptr)
            return PyErr_Format(PyExc_TypeError, "encode() got an unexpected keyword argument '%s'", decode_params[k].name);
    PyObject *data = v[kData], *out_obj = v[kOut] ? v[kOut] : Py_None;
    Options o;
    if (!layout_args(v, o)) return nullptr;
    Plan plan;
    if (!make_plan(o, true, plan)) return nullptr;
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "encode")) return nullptr;
    const rv::ByteView src = in.bytes();

    if (out_obj != Py_None) {
        Buffer ob;
        if (!ob.get(out_obj, PyBUF_WRITABLE, "encode out")) return nullptr;
        const rv::MutableByteView dst = ob.mutable_bytes();
        Fault f;
        std::size_t made = 0;
        bool fits = true;
        Py_BEGIN_ALLOW_THREADS
        guarded(f, [&] {
            // Local to the lambda because all of the encoding happens within it. The growing path
            // further down needs its copy for several rounds and declares it outside.
            std::vector<uint8_t> copy;
            const rv::ByteView bytes = prepared_input(plan, src, copy);
            rv::Encoder e(plan.format);
            rv::Progress p = e.encode(bytes, dst);
            made = p.produced;
            // The encoder stopped for want of room before taking all of the input. A caller's
            // buffer cannot be enlarged, so this ends the call; what has been written to `out` by
            // then stays there.
            if (p.status != rv::Status::need_input) {
                fits = false;
                return;
            }
            // Taking all the input is not the end: finish still has the closing bits to write, in
            // what is left of the buffer. `made` must count both parts.
            p = e.finish(dst.subspan(made));
            made += p.produced;
            fits = p.status == rv::Status::finished;
        });
        Py_END_ALLOW_THREADS
        if (f.failed) return raise_fault(f);
        if (!fits) return PyErr_Format(PyExc_ValueError, "the encoded stream does not fit in out (%zd bytes)", ob.view.len);
        return PyLong_FromSize_t(made);
    }

    std::size_t cap = encode_bound(plan, src.size());
    PyObject *buf = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (buf == nullptr) return nullptr;
    std::unique_ptr<rv::Encoder> e;
    // Holds the differenced input across rounds, as `bytes` may point into it. Both stay in the
    // function's scope for that reason.
    std::vector<uint8_t> copy;
    rv::ByteView bytes = src;
    std::size_t made = 0, used = 0;
    // Remembers that all input has been taken. If it is finish that runs out of room, the next
    // round goes straight back to it and does not call encode again.
    bool finishing = false;
    Fault f;
    for (;;) {
        bool done = false;
        uint8_t *dst = bytes_data(buf);
        Py_BEGIN_ALLOW_THREADS
        guarded(f, [&] {
            // Set-up happens in the first round, inside guarded, since the row check, the copy,
            // the pass and the constructor can all throw. Later rounds must keep this encoder,
            // which holds the state of the stream.
            if (!e) {
                bytes = prepared_input(plan, src, copy);
                e.reset(new rv::Encoder(plan.format));
            }
            const rv::MutableByteView room(dst + made, cap - made);
            if (!finishing) {
                rv::Progress p = e->encode(bytes.subspan(used), room);
                used += p.consumed;
                made += p.produced;
                // Returns with `done` false, so the buffer is doubled and the next round goes on
                // from `used`. The bytes written so far are kept by the resize.
                if (p.status != rv::Status::need_input) return;
                finishing = true;
            }
            rv::Progress p = e->finish(rv::MutableByteView(dst + made, cap - made));
            made += p.produced;
            done = p.status == rv::Status::finished;
        });
        Py_END_ALLOW_THREADS
        if (f.failed) {
            Py_DECREF(buf);
            return raise_fault(f);
        }
        if (done) break;
        cap *= 2;
        if (!resize_bytes(buf, cap)) return nullptr;
    }
    if (!resize_bytes(buf, made)) return nullptr;
    return buf;
}

// ------------------------------------------------------------------ predictor passes

bool parse_pass(PyObject *args, PyObject *kw, const char *fname, Buffer &b, Plan &plan) {
    // Gets the arguments of undo_predictor and apply_predictor, fills in a Plan without a Format,
    // as no codec is involved, and takes the buffer. `b` belongs to the caller so that the buffer
    // stays held while the pass runs.
    static const char *names[] = {"data", "predictor", "bits", "samples", "row", "byteorder", nullptr};
    PyObject *data;
    Options o;
    // Everything after "|" is optional to the parser and "$" makes it keyword-only. `row` has no
    // sensible default, so leaving it out is caught by the test for a positive value below. The
    // function's name is added for the parser's own error messages.
    std::string fmt = std::string("Oi|$iins:") + fname;
    if (!PyArg_ParseTupleAndKeywords(args, kw, fmt.c_str(), const_cast<char **>(names), &data, &o.predictor, &o.bits,
                                     &o.samples, &o.row, &o.byteorder))
        return false;
    if (o.predictor != 2 && o.predictor != 3) {
        PyErr_Format(PyExc_ValueError, "predictor must be 2 or 3, not %d", o.predictor);
        return false;
    }
    if (o.row <= 0) {
        PyErr_SetString(PyExc_ValueError, "row (pixels per row) must be given");
        return false;
    }
    if (!parse_byteorder(o.byteorder, plan.layout.order)) return false;
    if (o.bits < 1 || o.samples < 1) {
        PyErr_SetString(PyExc_ValueError, "bits and samples must be positive");
        return false;
    }
    plan.layout.bits_per_sample = static_cast<unsigned>(o.bits);
    plan.layout.samples_per_pixel = static_cast<unsigned>(o.samples);
    plan.layout.row_pixels = static_cast<std::size_t>(o.row);
    plan.pass = o.predictor == 2 ? Plan::Pass::horizontal : Plan::Pass::floating;
    plan.row_bytes = plan.layout.row_pixels * plan.layout.samples_per_pixel * (plan.layout.bits_per_sample / 8);
    // Taken last, after all checks, and as writable, because the pass changes the data in place.
    // Read-only objects such as bytes are refused here with a Python error.
    return b.get(data, PyBUF_WRITABLE, fname);
}

// Both directions share this; `undo` alone tells them apart. A layout that the library will not
// take surfaces as a fault from run_pass, and success returns None, since the result is in the
// caller's buffer.
PyObject *pass_call(PyObject *args, PyObject *kw, bool undo, const char *fname) {
    Buffer b;
    Plan plan;
    if (!parse_pass(args, kw, fname, b, plan)) return nullptr;
    const rv::MutableByteView v = b.mutable_bytes();
    Fault f;
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] {
        std::vector<uint8_t> scratch;
        run_pass(plan, v.data(), v.size(), undo, scratch);
    });
    Py_END_ALLOW_THREADS
    if (f.failed) return raise_fault(f);
    Py_RETURN_NONE;
}

const char *undo_doc =
    "undo_predictor(data, predictor, *, bits=8, samples=1, row, byteorder='native')\n--\n\n"
    "Undo a TIFF predictor in place on a writable buffer of rows of `row` pixels\n"
    "of `samples` samples: 2 horizontal differencing (8, 16, 32, 64 bits; a last\n"
    "partial row as far as it goes), 3 floating point (16, 32, 64 bits; whole\n"
    "rows). byteorder is the samples' byte order in the buffer.";
const char *apply_doc =
    "apply_predictor(data, predictor, *, bits=8, samples=1, row, byteorder='native')\n--\n\n"
    "Apply a TIFF predictor in place (the forward transform of undo_predictor).";

PyObject *py_undo_predictor(PyObject *, PyObject *args, PyObject *kw) {
    return pass_call(args, kw, true, "undo_predictor");
}
PyObject *py_apply_predictor(PyObject *, PyObject *args, PyObject *kw) {
    return pass_call(args, kw, false, "apply_predictor");
}

// ------------------------------------------------------------------ streaming

// Keeps a streaming object to one thread at a time: the work runs without
// the GIL, so a second thread could otherwise enter the same context.
struct BusyGuard {
    bool &flag;
    // Remembers whether this guard was the one to set the flag. A guard that found it set already
    // must leave it alone when destroyed, or it would open the object to a third thread while the
    // first is still working. The flag is read and written with the GIL held, so a guard must be
    // made before the GIL is released and destroyed after it is back.
    bool ok;
    explicit BusyGuard(bool &f) : flag(f), ok(!f) {
        if (ok) flag = true;
        else PyErr_SetString(PyExc_RuntimeError, "this object is in use by another thread");
    }
    ~BusyGuard() {
        if (ok) flag = false;
    }
};

// Everything a Python Decoder keeps between calls. While `busy` is set the call that set it may
// touch all of this without the GIL. `held` is always shorter than one row of the pass and stays
// empty when there is none.
struct DecoderState {
    Plan plan;
    std::unique_ptr<rv::Decoder> dec;
    bool has_size = false;
    std::size_t size = 0;
    std::size_t max_size = kDefaultMaxSize;
    uint64_t delivered = 0;      // bytes handed out (held bytes not yet)
    std::vector<uint8_t> held;   // a partial row waiting for its pass
    std::vector<uint8_t> work;   // output of one call
    std::vector<uint8_t> scratch;
    bool busy = false;
    bool done = false;
};

// `st` is a bare pointer because Python allocates this struct as raw memory and runs no C++
// constructor or destructor for it. object_new sets it to null, install_state fills it in and
// object_dealloc deletes it.
struct DecoderObject {
    PyObject_HEAD
    DecoderState *st;
};

// The mirror of DecoderState: here `held` keeps input bytes that have not been through the pass
// yet, where the decoder's keeps output bytes.
struct EncoderState {
    Plan plan;
    std::unique_ptr<rv::Encoder> enc;
    std::vector<uint8_t> held;  // input of a partial row waiting for its pass
    std::vector<uint8_t> work;  // input after the pass / output of one call
    std::vector<uint8_t> out;
    std::vector<uint8_t> scratch;
    bool busy = false;
    bool done = false;
};

struct EncoderObject {
    PyObject_HEAD
    EncoderState *st;
};

// The Python objects own their state; a state without its codec (an
// __init__ that failed or never ran) is refused by every method.
bool has_codec(const DecoderState &st) { return static_cast<bool>(st.dec); }
bool has_codec(const EncoderState &st) { return static_cast<bool>(st.enc); }

template <class Object>
void object_dealloc(PyObject *self) {
    // Deleting null is harmless, which covers an object whose __init__ failed or never ran.
    delete reinterpret_cast<Object *>(self)->st;
    // The type is read before the memory is given back. Types made from a spec live on the heap
    // and each instance owns a reference to its type, so it is dropped here, last, or the type
    // would never be freed.
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

template <class Object>
PyObject *object_new(PyTypeObject *type, PyObject *, PyObject *) {
    // __new__ can be called without __init__, so the object must already be in a state the methods
    // recognise; a null `st` is what live_object looks for.
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) reinterpret_cast<Object *>(self)->st = nullptr;
    return self;
}

template <class Object>
bool live_object(Object *o, const char *message) {
    if (o->st == nullptr || !has_codec(*o->st)) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return false;
    }
    return true;
}

// __init__'s last step: the new state replaces the old, unless another
// thread is using the object.
template <class Object, class State>
int install_state(PyObject *self, std::unique_ptr<State> &st) {
    auto *o = reinterpret_cast<Object *>(self);
    // __init__ may be called a second time on a live object. Deleting a state that another thread
    // is working on without the GIL would pull the memory from under it. The test and the swap
    // both run with the GIL held, so no call can start in between.
    if (o->st != nullptr && o->st->busy) {
        PyErr_SetString(PyExc_RuntimeError, "this object is in use by another thread");
        return -1;
    }
    delete o->st;
    // The object takes ownership only now that everything has been built, so an __init__ that
    // fails earlier leaves a previous state untouched and usable.
    o->st = st.release();
    return 0;
}

bool live_decoder(DecoderObject *d) { return live_object(d, "Decoder is not initialised"); }

int decoder_init(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"order", "bits", "samples", "row", "predictor", "byteorder", "size", "max_size",
                                  "indices", "tiff_lzw", nullptr};
    Options o;
    PyObject *size_obj = Py_None;
    Py_ssize_t max_size_arg = static_cast<Py_ssize_t>(kDefaultMaxSize);
    // "$" at the front makes every argument keyword-only. The letters have to stay in step with
    // the name list and the pointers: "n" writes a Py_ssize_t for row and max_size, "p" an int for
    // indices, and "O" a borrowed reference for size.
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|$siinisOnps:Decoder", const_cast<char **>(names), &o.order, &o.bits,
                                     &o.samples, &o.row, &o.predictor, &o.byteorder, &size_obj, &max_size_arg,
                                     &o.indices, &o.tiff_lzw))
        return -1;
    // The nothrow form gives null instead of an exception, which must not travel up into the
    // interpreter's C code. The unique_ptr frees the state on each early return that follows.
    std::unique_ptr<DecoderState> st(new (std::nothrow) DecoderState);
    if (!st) {
        PyErr_NoMemory();
        return -1;
    }
    if (!parse_size(size_obj, st->has_size, st->size, "size") || !parse_max_size(max_size_arg, st->max_size) ||
        !make_plan(o, false, st->plan))
        return -1;
    Fault f;
    guarded(f, [&] {
        st->dec.reset(new rv::Decoder(st->plan.format));
        // An expected size and an upper bound are alternatives: max_size is applied only when no
        // size was given.
        if (st->has_size) st->dec->expect(st->size);
        else st->dec->limit(st->max_size);
    });
    if (f.failed) {
        raise_fault(f);
        return -1;
    }
    return install_state<DecoderObject>(self, st);
}

// Hands out decoded bytes through the pass: whole rows now, a partial row
// once the stream is complete.
void deliver(DecoderState &st, std::size_t made, bool complete, std::vector<uint8_t> &ready) {
    const Plan &plan = st.plan;
    // With no pass the output is handed over by swapping vectors, not by copying. `work` is left
    // with what `ready` held before and is sized again at the start of the next call. `made` cuts
    // off the part that was not written.
    if (plan.pass == Plan::Pass::none) {
        ready.swap(st.work);
        ready.resize(made);
        return;
    }
    // Puts the row fragment of earlier calls in front of the new bytes. With 600-byte rows, 200
    // bytes held and 1100 decoded, there are 1300: 1200 go out as two rows and 100 are held for
    // the next call.
    ready = st.held;
    ready.insert(ready.end(), st.work.begin(), st.work.begin() + static_cast<std::ptrdiff_t>(made));
    std::size_t whole = ready.size() - ready.size() % plan.row_bytes;
    if (complete) {
        // At the end no more bytes will come to fill the row, so all of it goes out. The
        // horizontal pass can do a partial row; for the floating-point one this throws if the
        // total is not whole rows.
        whole_rows_or_fail(plan, ready.size());
        whole = ready.size();
    }
    // The remainder has to be saved before `ready` is cut down on the next line. In the complete
    // case the range is empty, so this clears `held`.
    st.held.assign(ready.begin() + static_cast<std::ptrdiff_t>(whole), ready.end());
    ready.resize(whole);
    run_pass(plan, ready.data(), ready.size(), true, st.scratch);
}

// The common end of decode() and finish(). It turns one piece of input into whatever output that
// completes, under the busy flag and without the GIL. `work` takes the raw output, deliver passes
// it on into `ready`, and `ready` becomes the returned bytes or the exception's data.
PyObject *decoder_run(DecoderObject *self, rv::ByteView in, bool last) {
    DecoderState &st = *self->st;
    BusyGuard busy(st.busy);
    if (!busy.ok) return nullptr;
    Fault f;
    std::vector<uint8_t> ready;
    std::size_t made = 0;
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] {
        rv::Decoder &d = *st.dec;
        std::size_t used = 0;
        // Three times the input to start with, at least 4096 bytes, so a call with no input, as
        // from finish(), still has room for output. When it proves too small the loop doubles it
        // and decodes on from where it stopped.
        st.work.resize(std::max<std::size_t>(4096, in.size() * 3));
        try {
            for (;;) {
                const rv::Progress p = d.decode(in.subspan(used), rv::MutableByteView(st.work).subspan(made), last);
                used += p.consumed;
                made += p.produced;
                if (p.status == rv::Status::finished) {
                    st.done = true;
                    break;
                }
                // All of this piece has been read, which is the normal end of a call in
                // mid-stream. The remaining status means that the output is full, and that falls
                // through to the resize.
                if (p.status == rv::Status::need_input) break;
                st.work.resize(st.work.size() * 2);
            }
        } catch (rv::Error &e) {
            // What came before the failure, through the pass as far as it goes.
            made += e.produced();
            try {
                deliver(st, made, false, ready);
                // deliver has kept back an unfinished row in `held`. After a failure nothing will
                // complete it, so it is added to the partial data, with its own pass over just
                // that tail because the rows before it have been through theirs.
                if (st.plan.pass != Plan::Pass::none) {
                    const std::size_t whole = ready.size();
                    ready.insert(ready.end(), st.held.begin(), st.held.end());
                    partial_pass(st.plan, ready.data() + whole, ready.size() - whole);
                }
            } catch (...) {
            }
            throw;
        }
        // The stream counts as complete either because the decoder found its end or because the
        // caller said this was the last piece. Only then is a partial row let out.
        deliver(st, made, st.done || last, ready);
        st.delivered += ready.size();
    });
    Py_END_ALLOW_THREADS
    PyObject *out = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(ready.data()),
                                              static_cast<Py_ssize_t>(ready.size()));
    // The bytes object above is made for success and failure alike; here it becomes the
    // exception's data. raise_fault takes its own reference, so this one is released afterwards.
    if (f.failed) {
        if (out == nullptr) return nullptr;
        f.produced = ready.size();
        raise_fault(f, out);
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

const char *decoder_decode_doc =
    "decode(data, last=False)\n--\n\n"
    "Decode the stream's next bytes; returns the bytes they complete (any\n"
    "size, possibly empty). last=True says that `data` ends the stream's input:\n"
    "then the stream must be complete. After the stream's end (its end code or\n"
    "the expected size) further input is ignored and `finished` is True.";

PyObject *decoder_decode(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"data", "last", nullptr};
    PyObject *data;
    int last = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|p:decode", const_cast<char **>(names), &data, &last)) return nullptr;
    auto *d = reinterpret_cast<DecoderObject *>(self);
    if (!live_decoder(d)) return nullptr;
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "decode")) return nullptr;
    return decoder_run(d, in.bytes(), last != 0);
}

PyObject *decoder_finish(PyObject *self, PyObject *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    if (!live_decoder(d)) return nullptr;
    // An empty piece marked as the last one: the decoder can give out what it still holds, or
    // report that the stream broke off.
    return decoder_run(d, rv::ByteView(), true);
}

PyObject *decoder_reset(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"size", nullptr};
    PyObject *size_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|O:reset", const_cast<char **>(names), &size_obj)) return nullptr;
    auto *d = reinterpret_cast<DecoderObject *>(self);
    if (!live_decoder(d)) return nullptr;
    DecoderState &st = *d->st;
    BusyGuard busy(st.busy);
    if (!busy.ok) return nullptr;
    bool has;
    std::size_t size = 0;
    if (!parse_size(size_obj, has, size, "size")) return nullptr;
    Fault f;
    // Runs with the GIL held, as resetting is short work. With a new size the decoder is told to
    // expect it and the bound is lifted; with none the max_size from the constructor bounds the
    // stream. The fragment in `held` belongs to the old stream and must not be put in front of the
    // next one's output.
    guarded(f, [&] {
        st.dec->reset();
        st.has_size = has;
        st.size = size;
        if (has) st.dec->expect(size);
        st.dec->limit(has ? rv::unknown_size : st.max_size);
        st.held.clear();
        st.delivered = 0;
        st.done = false;
    });
    if (f.failed) return raise_fault(f);
    Py_RETURN_NONE;
}

PyObject *decoder_get_finished(PyObject *self, void *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    return PyBool_FromLong(d->st != nullptr && d->st->done);
}
PyObject *decoder_get_total_in(PyObject *self, void *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    // The getters work on an object whose __init__ never succeeded too: they answer 0 or False
    // where the methods would raise.
    return PyLong_FromUnsignedLongLong(d->st && d->st->dec ? d->st->dec->total_in() : 0);
}
PyObject *decoder_get_old_style(PyObject *self, void *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    return PyBool_FromLong(d->st && d->st->dec && d->st->dec->old_style());
}
PyObject *decoder_get_total_out(PyObject *self, void *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    return PyLong_FromUnsignedLongLong(d->st ? d->st->delivered : 0);
}

// Functions that take keywords have three parameters, while the table's field is typed for two.
// The casts go by way of void (*)() so that compilers do not warn about mismatched function types;
// METH_KEYWORDS makes Python call them with the right number.
PyMethodDef decoder_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_decode)), METH_VARARGS | METH_KEYWORDS,
     decoder_decode_doc},
    {"finish", decoder_finish, METH_NOARGS,
     "finish()\n--\n\nSay that the input is complete (decode(b'', last=True)); returns the last bytes."},
    {"reset", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_reset)), METH_VARARGS | METH_KEYWORDS,
     "reset(size=None)\n--\n\nStart the next stream on the same tables (with its expected size)."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef decoder_getset[] = {
    {"finished", decoder_get_finished, nullptr, "True once the stream is complete.", nullptr},
    {"total_in", decoder_get_total_in, nullptr, "Stream bytes read so far.", nullptr},
    {"total_out", decoder_get_total_out, nullptr, "Bytes returned so far.", nullptr},
    {"old_style", decoder_get_old_style, nullptr,
     "TIFF order: the strip is read as old-style LZW (asked for, or found by its first bytes).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

const char *decoder_doc =
    "Decoder(*, order='tiff', bits=8, samples=1, row=0, predictor=1, byteorder='native',\n"
    "        size=None, max_size=DEFAULT_MAX_SIZE, indices=False, tiff_lzw='detect')\n--\n\n"
    "A streaming LZW decoder for a stream that arrives in pieces: decode() each\n"
    "piece (last=True with the final one, or finish()); reset() for the next\n"
    "stream. Arguments as for rivurov.decode(); size is the expected size.";

PyType_Slot decoder_slots[] = {{Py_tp_new, reinterpret_cast<void *>(object_new<DecoderObject>)},
                               {Py_tp_init, reinterpret_cast<void *>(decoder_init)},
                               {Py_tp_dealloc, reinterpret_cast<void *>(object_dealloc<DecoderObject>)},
                               {Py_tp_methods, decoder_methods},
                               {Py_tp_getset, decoder_getset},
                               {Py_tp_doc, const_cast<char *>(decoder_doc)},
                               {0, nullptr}};
// Py_TPFLAGS_BASETYPE is not among the flags, so Python code cannot subclass the type. The
// deallocator relies on that in part: it knows this exact struct and nothing that a subclass might
// add.
PyType_Spec decoder_spec = {"rivurov.Decoder", sizeof(DecoderObject), 0, Py_TPFLAGS_DEFAULT, decoder_slots};

// ---- Encoder

bool live_encoder(EncoderObject *e) { return live_object(e, "Encoder is not initialised"); }

int encoder_init(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"order", "bits", "samples", "row", "predictor", "byteorder", "indices", nullptr};
    Options o;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|$siinisp:Encoder", const_cast<char **>(names), &o.order, &o.bits,
                                     &o.samples, &o.row, &o.predictor, &o.byteorder, &o.indices))
        return -1;
    std::unique_ptr<EncoderState> st(new (std::nothrow) EncoderState);
    if (!st) {
        PyErr_NoMemory();
        return -1;
    }
    // Passing true asks for the encoder's rules, so depths that only the decoder handles for
    // predictor 2 are refused when the object is built and not at the first encode().
    if (!make_plan(o, true, st->plan)) return -1;
    Fault f;
    guarded(f, [&] { st->enc.reset(new rv::Encoder(st->plan.format)); });
    if (f.failed) {
        raise_fault(f);
        return -1;
    }
    return install_state<EncoderObject>(self, st);
}

// Encodes `in` (and, finishing, ends the stream) into st.out.
void encoder_feed(EncoderState &st, rv::ByteView in, bool finishing) {
    rv::Encoder &e = *st.enc;
    std::size_t made = 0, used = 0;
    // Sized by the same estimate as the one-shot call. The vector is kept in the state, so later
    // pieces of similar size can use its capacity again.
    st.out.resize(std::max<std::size_t>(1024, encode_bound(st.plan, in.size())));
    for (;;) {
        const rv::Progress p = e.encode(in.subspan(used), rv::MutableByteView(st.out).subspan(made));
        used += p.consumed;
        made += p.produced;
        if (p.status == rv::Status::need_input) break;
        st.out.resize(st.out.size() * 2);
    }
    // Written as a loop because finish may need more room more than once. When the stream is not
    // being ended it does not run at all, and the bits of an incomplete byte are left to the
    // encoder for the next piece.
    while (finishing) {
        const rv::Progress p = e.finish(rv::MutableByteView(st.out).subspan(made));
        made += p.produced;
        if (p.status == rv::Status::finished) break;
        st.out.resize(st.out.size() * 2 + 64);
    }
    // From here on the length of `out` is the count of bytes produced, which encoder_run uses as
    // the length of its result.
    st.out.resize(made);
}

PyObject *encoder_run(EncoderObject *self, rv::ByteView in, bool finishing) {
    EncoderState &st = *self->st;
    BusyGuard busy(st.busy);
    if (!busy.ok) return nullptr;
    if (st.done) {
        // Set straight on the type, without a Fault. The attributes such as `offset` and `data`
        // are still readable on it, from the class defaults that new_error puts in place.
        PyErr_SetString(UsageType, "the stream is finished; reset() first");
        return nullptr;
    }
    Fault f;
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] {
        const Plan &plan = st.plan;
        if (plan.pass == Plan::Pass::none) {
            encoder_feed(st, in, finishing);
        } else {
            // Whole rows through the pass; a partial row waits for the rest
            // (or, at the end, goes as it is: horizontal only).
            st.work = st.held;
            st.work.insert(st.work.end(), in.begin(), in.end());
            // Same arithmetic as in deliver, on the input side: with 600-byte rows, 500 bytes held
            // and 400 new ones, 600 are encoded now and 300 wait. A call may therefore take input
            // and encode nothing.
            std::size_t whole = st.work.size() - st.work.size() % plan.row_bytes;
            if (finishing) {
                whole_rows_or_fail(plan, st.work.size());
                whole = st.work.size();
            }
            st.held.assign(st.work.begin() + static_cast<std::ptrdiff_t>(whole), st.work.end());
            st.work.resize(whole);
            run_pass(plan, st.work.data(), st.work.size(), false, st.scratch);
            encoder_feed(st, rv::ByteView(st.work), finishing);
        }
        // Reached only if nothing above threw. After that encode() and finish() are refused until
        // reset().
        if (finishing) st.done = true;
    });
    Py_END_ALLOW_THREADS
    if (f.failed) return raise_fault(f);
    // `busy` is still set while the bytes are copied out of st.out, as the guard is destroyed
    // after the return value has been made. No other thread can resize the vector in the meantime.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(st.out.data()), static_cast<Py_ssize_t>(st.out.size()));
}

PyObject *encoder_encode(PyObject *self, PyObject *data) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    if (!live_encoder(e)) return nullptr;
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "encode")) return nullptr;
    return encoder_run(e, in.bytes(), false);
}

PyObject *encoder_finish(PyObject *self, PyObject *) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    if (!live_encoder(e)) return nullptr;
    return encoder_run(e, rv::ByteView(), true);
}

PyObject *encoder_reset(PyObject *self, PyObject *) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    if (!live_encoder(e)) return nullptr;
    EncoderState &st = *e->st;
    BusyGuard busy(st.busy);
    if (!busy.ok) return nullptr;
    Fault f;
    // Clears the three things that tie the object to the old stream: the encoder's state, the
    // unfinished row and the finished flag. The plan is kept, so the next stream has the same
    // layout.
    guarded(f, [&] {
        st.enc->reset();
        st.held.clear();
        st.done = false;
    });
    if (f.failed) return raise_fault(f);
    Py_RETURN_NONE;
}

PyObject *encoder_get_finished(PyObject *self, void *) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    return PyBool_FromLong(e->st != nullptr && e->st->done);
}

PyMethodDef encoder_methods[] = {
    {"encode", encoder_encode, METH_O,
     "encode(data)\n--\n\nEncode the next bytes; returns the stream bytes they complete (any size)."},
    {"finish", encoder_finish, METH_NOARGS, "finish()\n--\n\nEnd the stream; returns its last bytes."},
    {"reset", encoder_reset, METH_NOARGS, "reset()\n--\n\nStart the next stream."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef encoder_getset[] = {
    {"finished", encoder_get_finished, nullptr, "True once finish() has ended the stream.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

const char *encoder_doc =
    "Encoder(*, order='tiff', bits=8, samples=1, row=0, predictor=1, byteorder='native',\n"
    "        indices=False)\n--\n\n"
    "A streaming LZW encoder: encode() each piece of input, then finish();\n"
    "reset() for the next stream. Arguments as for rivurov.encode().";

PyType_Slot encoder_slots[] = {{Py_tp_new, reinterpret_cast<void *>(object_new<EncoderObject>)},
                               {Py_tp_init, reinterpret_cast<void *>(encoder_init)},
                               {Py_tp_dealloc, reinterpret_cast<void *>(object_dealloc<EncoderObject>)},
                               {Py_tp_methods, encoder_methods},
                               {Py_tp_getset, encoder_getset},
                               {Py_tp_doc, const_cast<char *>(encoder_doc)},
                               {0, nullptr}};
PyType_Spec encoder_spec = {"rivurov.Encoder", sizeof(EncoderObject), 0, Py_TPFLAGS_DEFAULT, encoder_slots};

// ------------------------------------------------------------------ GIF framing

// Runs `work` without the GIL; raises its fault with the partial data
// (the vector `part`, when the C++ call filled one in the Error).
template <class F>
bool run_free(F &&work, Fault &f, std::vector<uint8_t> &part) {
    // The macro pair opens and closes a block, so `f` and `part` are the caller's and outlive it.
    // With the GIL back, the outcome is turned into a Python error here, and callers have only to
    // return null on false.
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] {
        try {
            work();
        } catch (rv::Error &e) {
            // guarded copies the error's fields but not its data, so the bytes are fetched in this
            // inner handler first and the error is thrown on to guarded. For other exceptions
            // `part` stays empty.
            part = e.take_data();
            throw;
        }
    });
    Py_END_ALLOW_THREADS
    if (!f.failed) return true;
    PyObject *data = bytes_of(part);
    if (data == nullptr) return false;
    // A count from the library is kept when there is one; otherwise the length of the partial data
    // stands in for it.
    if (f.produced == 0) f.produced = part.size();
    raise_fault(f, data);
    Py_DECREF(data);
    return false;
}

PyObject *py_gif_code_size_for(PyObject *, PyObject *arg) {
    Buffer in;
    if (!in.get(arg, PyBUF_SIMPLE, "gif_code_size_for")) return nullptr;
    unsigned size;
    const rv::ByteView v = in.bytes();
    Py_BEGIN_ALLOW_THREADS
    size = rv::gif_code_size_for(v);
    Py_END_ALLOW_THREADS
    return PyLong_FromUnsignedLong(size);
}

PyObject *py_gif_block(PyObject *, PyObject *arg) {
    Buffer in;
    if (!in.get(arg, PyBUF_SIMPLE, "gif_block")) return nullptr;
    // `out` is assigned only if the call succeeds; `part` gets data only if it fails. They are
    // separate so that a half-built result cannot be taken for a whole one.
    std::vector<uint8_t> out, part;
    Fault f;
    const rv::ByteView v = in.bytes();
    if (!run_free([&] { out = rv::gif_block(v); }, f, part)) return nullptr;
    return bytes_of(out);
}

PyObject *py_gif_unblock(PyObject *, PyObject *arg) {
    Buffer in;
    if (!in.get(arg, PyBUF_SIMPLE, "gif_unblock")) return nullptr;
    std::vector<uint8_t> out, part;
    std::size_t used = 0;
    Fault f;
    const rv::ByteView v = in.bytes();
    if (!run_free([&] { out = rv::gif_unblock(v, &used); }, f, part)) return nullptr;
    PyObject *b = bytes_of(out);
    if (b == nullptr) return nullptr;
    // "N" hands over the reference to `b` to the tuple, so there is no Py_DECREF here; "O" would
    // add a reference and leak the object. "n" reads a Py_ssize_t, which the cast provides.
    return Py_BuildValue("(Nn)", b, static_cast<Py_ssize_t>(used));
}

PyObject *py_decode_gif_image(PyObject *, PyObject *args, PyObject *kw) {
    static const char *names[] = {"data", "pixels", "max_size", nullptr};
    PyObject *data, *pixels_obj = Py_None;
    Py_ssize_t max_size_arg = static_cast<Py_ssize_t>(kDefaultMaxSize);
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|O$n:decode_gif_image", const_cast<char **>(names), &data,
                                     &pixels_obj, &max_size_arg))
        return nullptr;
    bool has;
    std::size_t pixels = 0, max_size;
    if (!parse_size(pixels_obj, has, pixels, "pixels") || !parse_max_size(max_size_arg, max_size)) return nullptr;
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "decode_gif_image")) return nullptr;
    std::vector<uint8_t> out, part;
    std::size_t used = 0;
    Fault f;
    const rv::ByteView v = in.bytes();
    // Without a pixel count the library is given unknown_size and max_size does the bounding. Both
    // are always passed on, and `used` reports how much of the input the image took.
    if (!run_free([&] { out = rv::decode_gif_image(v, has ? pixels : rv::unknown_size, &used, max_size); }, f, part))
        return nullptr;
    PyObject *b = bytes_of(out);
    if (b == nullptr) return nullptr;
    return Py_BuildValue("(Nn)", b, static_cast<Py_ssize_t>(used));
}

PyObject *py_encode_gif_image(PyObject *, PyObject *args, PyObject *kw) {
    static const char *names[] = {"indices", "code_size", nullptr};
    PyObject *data;
    int code_size = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|i:encode_gif_image", const_cast<char **>(names), &data, &code_size))
        return nullptr;
    // 0 is let through because it is the default and asks the library to choose the size from the
    // indices. The range is checked before the cast, as a negative int would become a large
    // unsigned value.
    if (code_size != 0 && (code_size < 2 || code_size > 8))
        return PyErr_Format(PyExc_ValueError, "GIF code sizes are 2 to 8 (0: the smallest that fits), not %d", code_size);
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "encode_gif_image")) return nullptr;
    std::vector<uint8_t> out, part;
    Fault f;
    const rv::ByteView v = in.bytes();
    if (!run_free([&] { out = rv::encode_gif_image(v, static_cast<unsigned>(code_size)); }, f, part)) return nullptr;
    return bytes_of(out);
}

// ---- GifImageDecoder

struct GifState {
    rv::GifImageDecoder dec;
    std::vector<uint8_t> work;
    std::vector<uint8_t> unused;
    bool busy = false;
};

struct GifObject {
    PyObject_HEAD
    GifState *st;
};

void gif_dealloc(PyObject *self) {
    // The same steps and order as object_dealloc: state, memory, then the reference to the heap
    // type, which has to be read while the object still exists.
    delete reinterpret_cast<GifObject *>(self)->st;
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *gif_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) reinterpret_cast<GifObject *>(self)->st = nullptr;
    return self;
}

int gif_init(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"pixels", "max_size", nullptr};
    PyObject *pixels_obj = Py_None;
    Py_ssize_t max_size_arg = static_cast<Py_ssize_t>(kDefaultMaxSize);
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|O$n:GifImageDecoder", const_cast<char **>(names), &pixels_obj,
                                     &max_size_arg))
        return -1;
    bool has;
    std::size_t pixels = 0, max_size;
    if (!parse_size(pixels_obj, has, pixels, "pixels") || !parse_max_size(max_size_arg, max_size)) return -1;
    auto *g = reinterpret_cast<GifObject *>(self);
    // The same rule as in install_state, written out here. The GIL is held from this test to the
    // delete below, so the state cannot come into use in between.
    if (g->st != nullptr && g->st->busy) {
        PyErr_SetString(PyExc_RuntimeError, "this object is in use by another thread");
        return -1;
    }
    std::unique_ptr<GifState> st(new (std::nothrow) GifState);
    if (!st) {
        PyErr_NoMemory();
        return -1;
    }
    // As with the Decoder, a known pixel count takes the place of max_size; the two are not
    // combined.
    if (has) st->dec.expect(pixels);
    else st->dec.limit(max_size);
    delete g->st;
    g->st = st.release();
    return 0;
}

PyObject *gif_decode(PyObject *self, PyObject *args, PyObject *kw) {
    static const char *names[] = {"data", "last", nullptr};
    PyObject *data;
    int last = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|p:decode", const_cast<char **>(names), &data, &last)) return nullptr;
    auto *g = reinterpret_cast<GifObject *>(self);
    if (g->st == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "GifImageDecoder is not initialised");
        return nullptr;
    }
    Buffer in;
    if (!in.get(data, PyBUF_SIMPLE, "decode")) return nullptr;
    GifState &st = *g->st;
    BusyGuard busy(st.busy);
    if (!busy.ok) return nullptr;
    const rv::ByteView v = in.bytes();
    std::size_t made = 0;
    Fault f;
    Py_BEGIN_ALLOW_THREADS
    guarded(f, [&] {
        // Starts with four times the input, at least 4096 bytes, and doubles while the decoder
        // reports a full output. Any other status ends the loop, be it the end of the image or a
        // want of input; `finished` tells the caller which it was.
        std::size_t used = 0;
        st.work.resize(std::max<std::size_t>(4096, v.size() * 4));
        try {
            for (;;) {
                const rv::Progress p = st.dec.decode(v.subspan(used), rv::MutableByteView(st.work).subspan(made), last != 0);
                used += p.consumed;
                made += p.produced;
                if (p.status != rv::Status::output_full) break;
                st.work.resize(st.work.size() * 2);
            }
        } catch (rv::Error &e) {
            // Earlier turns of the loop have written to `work` too, so the failing call's count is
            // added to theirs. The sum is the length of the exception's data.
            made += e.produced();
            throw;
        }
        // The bytes after the last one consumed, replaced on each successful call. In a GIF file
        // they would be the start of the next block, which the caller has to parse. They are
        // copied because the caller's buffer is released when this returns.
        st.unused.assign(v.begin() + static_cast<std::ptrdiff_t>(used), v.end());
    });
    Py_END_ALLOW_THREADS
    PyObject *out = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(st.work.data()), static_cast<Py_ssize_t>(made));
    if (f.failed) {
        if (out == nullptr) return nullptr;
        f.produced = made;
        raise_fault(f, out);
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

PyObject *gif_get_finished(PyObject *self, void *) {
    auto *g = reinterpret_cast<GifObject *>(self);
    return PyBool_FromLong(g->st != nullptr && g->st->dec.finished());
}
PyObject *gif_get_code_size(PyObject *self, void *) {
    auto *g = reinterpret_cast<GifObject *>(self);
    return PyLong_FromUnsignedLong(g->st ? g->st->dec.code_size() : 0);
}
PyObject *gif_get_unused(PyObject *self, void *) {
    auto *g = reinterpret_cast<GifObject *>(self);
    // An object without a state answers with empty bytes and not an error, as the other getters do
    // with False and 0.
    if (g->st == nullptr) return PyBytes_FromStringAndSize(nullptr, 0);
    return bytes_of(g->st->unused);
}

PyMethodDef gif_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gif_decode)), METH_VARARGS | METH_KEYWORDS,
     "decode(data, last=False)\n--\n\nThe image's next bytes; returns the indices they complete. Once the\n"
     "block terminator is read, finished is True and unused_data holds what\n"
     "followed it in this call's data."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef gif_getset[] = {
    {"finished", gif_get_finished, nullptr, "True once the image is decoded and its terminator read.", nullptr},
    {"code_size", gif_get_code_size, nullptr, "The LZW minimum code size (0 until read).", nullptr},
    {"unused_data", gif_get_unused, nullptr, "The bytes of the last call's data after the block terminator.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

const char *gif_doc =
    "GifImageDecoder(pixels=None, *, max_size=DEFAULT_MAX_SIZE)\n--\n\n"
    "One GIF image's data (code size byte, sub-blocks, terminator) to palette\n"
    "indices, a piece at a time; as decode_gif_image().";

PyType_Slot gif_slots[] = {{Py_tp_new, reinterpret_cast<void *>(gif_new)},
                           {Py_tp_init, reinterpret_cast<void *>(gif_init)},
                           {Py_tp_dealloc, reinterpret_cast<void *>(gif_dealloc)},
                           {Py_tp_methods, gif_methods},
                           {Py_tp_getset, gif_getset},
                           {Py_tp_doc, const_cast<char *>(gif_doc)},
                           {0, nullptr}};
// Names the type as part of the public package, not of this extension module, so its repr matches
// where users import it from.
PyType_Spec gif_spec = {"rivurov.GifImageDecoder", sizeof(GifObject), 0, Py_TPFLAGS_DEFAULT, gif_slots};

const char *gif_code_size_for_doc =
    "gif_code_size_for(indices)\n--\n\nThe smallest GIF LZW minimum code size (2 to 8) that holds every index.";
const char *gif_block_doc =
    "gif_block(stream)\n--\n\nA bare LZW stream in GIF data sub-blocks (255 bytes, the last shorter) and the\n"
    "block terminator.";
const char *gif_unblock_doc =
    "gif_unblock(data)\n--\n\nThe bare stream of GIF data sub-blocks: returns (stream, consumed), consumed\n"
    "counting the bytes up to and including the block terminator. Data that ends\n"
    "before the terminator raises TruncatedError (.data: the stream so far).";
const char *decode_gif_image_doc =
    "decode_gif_image(data, pixels=None, *, max_size=DEFAULT_MAX_SIZE)\n--\n\n"
    "One GIF image's data after its image descriptor (and local colour table):\n"
    "the LZW minimum code size byte, the sub-blocks, the terminator. Returns\n"
    "(indices, consumed): one palette index per pixel (in stream order: an\n"
    "interlaced image's rows as stored), and the bytes up to and including the\n"
    "terminator. pixels (width x height): stop there; without it, at the end\n"
    "code and at most max_size indices. Errors as decode().";
const char *encode_gif_image_doc =
    "encode_gif_image(indices, code_size=0)\n--\n\n"
    "Palette indices (one a byte) to a GIF image's data: the minimum code size\n"
    "byte, the LZW stream in sub-blocks, the terminator. code_size 0: the\n"
    "smallest that holds the indices; an index beyond a code size given raises\n"
    "UsageError.";

// ------------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)), METH_FASTCALL | METH_KEYWORDS,
     decode_doc},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode)), METH_FASTCALL | METH_KEYWORDS,
     encode_doc},
    {"undo_predictor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_undo_predictor)),
     METH_VARARGS | METH_KEYWORDS, undo_doc},
    {"apply_predictor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_apply_predictor)),
     METH_VARARGS | METH_KEYWORDS, apply_doc},
    {"gif_code_size_for", py_gif_code_size_for, METH_O, gif_code_size_for_doc},
    {"gif_block", py_gif_block, METH_O, gif_block_doc},
    {"gif_unblock", py_gif_unblock, METH_O, gif_unblock_doc},
    {"decode_gif_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode_gif_image)),
     METH_VARARGS | METH_KEYWORDS, decode_gif_image_doc},
    {"encode_gif_image", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode_gif_image)),
     METH_VARARGS | METH_KEYWORDS, encode_gif_image_doc},
    {nullptr, nullptr, 0, nullptr}};

// The size of -1 says that the module keeps its state in globals, here the exception types and the
// interned names, and so cannot be set up separately for several sub-interpreters.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "rivurov._rivurov",
                          "The rivurov LZW codec (TIFF and GIF orders); use the rivurov package.", -1, module_methods,
                          nullptr, nullptr, nullptr, nullptr};

// Makes an exception type, adds it to the module and returns a reference for the global that the
// caller stores it in. The dict becomes the class's attributes, so `kind`, `code`, `offset`,
// `consumed`, `produced` and `data` can be read even on an instance that raise_fault did not fill
// in.
PyObject *new_error(PyObject *module, const char *name, PyObject *base, const char *doc) {
    PyObject *dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    PyObject *empty = PyBytes_FromStringAndSize(nullptr, 0);
    PyObject *zero = PyLong_FromLong(0);
    if (empty == nullptr || zero == nullptr || PyDict_SetItemString(dict, "__module__", PyUnicode_FromString("rivurov")) < 0 ||
        PyDict_SetItemString(dict, "kind", Py_None) < 0 || PyDict_SetItemString(dict, "code", zero) < 0 ||
        PyDict_SetItemString(dict, "offset", zero) < 0 || PyDict_SetItemString(dict, "consumed", zero) < 0 ||
        PyDict_SetItemString(dict, "produced", zero) < 0 || PyDict_SetItemString(dict, "data", empty) < 0) {
        Py_XDECREF(empty);
        Py_XDECREF(zero);
        Py_DECREF(dict);
        return nullptr;
    }
    // PyDict_SetItemString adds references of its own and does not take over the caller's, so
    // these are dropped after success as well as after failure.
    Py_DECREF(empty);
    Py_DECREF(zero);
    const std::string full = std::string("rivurov.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(full.c_str(), doc, base, dict);
    Py_DECREF(dict);
    if (type == nullptr) return nullptr;
    // PyModule_AddObject takes over one reference when it succeeds, and the global needs one that
    // does not depend on the module's dict. When it fails it takes nothing, so both are released.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, type) < 0) {
        Py_DECREF(type);
        Py_DECREF(type);
        return nullptr;
    }
    return type;
}

}  // namespace

PyMODINIT_FUNC PyInit__rivurov(void) {
    // First of all, since decode() and encode() compare keyword names with these keys and could be
    // called as soon as the module is in Python's hands.
    if (!intern_params()) return nullptr;
    PyObject *m = PyModule_Create(&module_def);
    if (m == nullptr) return nullptr;
    PyObject *decoder_type = PyType_FromSpec(&decoder_spec);
    PyObject *encoder_type = PyType_FromSpec(&encoder_spec);
    // PyModule_AddObject takes over the reference only on success. The failure paths from here on
    // therefore release just those types that the module does not own yet; the module itself
    // releases the rest.
    if (decoder_type == nullptr || encoder_type == nullptr || PyModule_AddObject(m, "Decoder", decoder_type) < 0) {
        Py_XDECREF(decoder_type);
        Py_XDECREF(encoder_type);
        goto fail;
    }
    if (PyModule_AddObject(m, "Encoder", encoder_type) < 0) {
        Py_DECREF(encoder_type);
        goto fail;
    }
    {
        // The braces are needed: C++ does not allow a goto to jump forward past an initialised
        // variable into its scope, and the jumps to `fail` above would do so if gif_type belonged
        // to the function's scope.
        PyObject *gif_type = PyType_FromSpec(&gif_spec);
        if (gif_type == nullptr || PyModule_AddObject(m, "GifImageDecoder", gif_type) < 0) {
            Py_XDECREF(gif_type);
            goto fail;
        }
    }
    ErrorType = new_error(m, "Error", PyExc_ValueError,
                          "A failure of the LZW codec (a ValueError). Attributes: kind ('damaged',\n"
                          "'truncated', 'short_stream', 'too_large', 'usage'), offset (the input byte\n"
                          "where it went wrong), data (the bytes decoded before the failure),\n"
                          "produced (their count), consumed, code (the C result code).");
    // Checked at once because it is the base of the five types that follow. A null base would be
    // taken by Python to mean plain Exception, and an error would be pending while they were made.
    if (ErrorType == nullptr) goto fail;
    DamagedType = new_error(m, "DamagedError", ErrorType,
                            "The stream holds an invalid code; offset is the input byte that holds it.");
    TruncatedType = new_error(m, "TruncatedError", ErrorType,
                              "The input ended before the end code (and before the expected size).");
    ShortStreamType = new_error(m, "ShortStreamError", ErrorType,
                                "The end code came before the expected size was reached.");
    TooLargeType = new_error(m, "TooLargeError", ErrorType,
                             "The stream decodes to more than max_size bytes (or more than fits in out).");
    UsageType = new_error(m, "UsageError", ErrorType, "A call the codec does not allow (layout, order of calls).");
    // The five are tested together; whichever failed has left its Python error set.
    if (!DamagedType || !TruncatedType || !ShortStreamType || !TooLargeType || !UsageType) goto fail;
    if (PyModule_AddIntConstant(m, "DEFAULT_MAX_SIZE", static_cast<long>(kDefaultMaxSize)) < 0 ||
        PyModule_AddStringConstant(m, "__version__",
                                   Py_STRINGIFY(RIVUROV_VERSION_MAJOR) "." Py_STRINGIFY(
                                       RIVUROV_VERSION_MINOR) "." Py_STRINGIFY(RIVUROV_VERSION_PATCH)) < 0)
        goto fail;
    return m;
fail:
    // Dropping the only reference to the module also drops the types and constants added to it.
    // Returning null from the init function makes the import fail with the error that is set.
    Py_DECREF(m);
    return nullptr;
}
