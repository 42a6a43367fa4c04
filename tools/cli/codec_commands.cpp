// rivurov encode / rivurov decode: a stream of any size from a file or
// standard input to a file or standard output, through the C++ interface.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli.h"

namespace rivurov_cli {
namespace {

// Runs the encode and decode commands as a streaming pipeline whose buffers stay the same size
// however long the stream is. The arguments become CodecOptions, then a Plan that says whether the
// library handles the predictor inside the codec or a separate pass over whole rows is needed.
// Only then are the files opened and passed to the encoding or decoding loop, which reads and
// writes through Io. Bad arguments are thrown as UsageError, while I/O failures print their
// message where they occur and come back as kIo. A run succeeds only once Io::Close has flushed
// the output.
struct CodecOptions {
    bool gif = false;
    unsigned bits = 8;
    unsigned samples = 1;
    std::size_t row = 0;
    int predictor = 1;
    bool big = false;
    // Optional, so that an explicit 0 differs from an option not given: --size 0 still sets an
    // expected size of 0.
    std::optional<uint64_t> size;
    std::optional<uint64_t> max_size;
    bool quiet = false;
    std::vector<std::string> files;
    std::string output;
};

// Accepts plain decimal digits only. std::stoull alone would skip leading spaces and take a sign,
// turning "-1" into a huge value, so the first character must be a digit. Comparing used with the
// length then rejects trailing text such as "12x".
uint64_t Number(const std::string &opt, const std::string &text, uint64_t max) {
    std::size_t used = 0;
    unsigned long long v = 0;
    bool ok = !text.empty() && text[0] >= '0' && text[0] <= '9';
    if (ok) {
        try {
            v = std::stoull(text, &used, 10);
        } catch (const std::exception &) {
            // A number too large for unsigned long long makes std::stoull throw; it gets the same
            // message as a malformed one.
            ok = false;
        }
    }
    if (!ok || used != text.size() || v > max)
        throw UsageError{opt + " takes a number" + (max < 1000000 ? " up to " + std::to_string(max) : "") +
                         ", not '" + text + "'"};
    return v;
}

// A repeated option keeps its last value. Limits that depend on other options are left to
// MakePlan, because options may come in any order.
CodecOptions Parse(bool decode, Args &args) {
    CodecOptions o;
    bool only_files = false;
    while (args.More()) {
        const std::string a = args.items[args.next++];
        // Takes the next argument whatever it looks like, so "-o --quiet" names an output file
        // called "--quiet".
        auto value = [&]() -> std::string {
            if (!args.More()) throw UsageError{a + " needs a value"};
            return args.items[args.next++];
        };
        // A lone "-" counts as a file name, which Open maps to a standard stream. After "--",
        // names with a leading dash are files too.
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--order") {
            const std::string v = value();
            if (v == "gif") o.gif = true;
            else if (v == "tiff") o.gif = false;
            else throw UsageError{"--order takes tiff or gif, not '" + v + "'"};
        } else if (a == "--bits") {
            o.bits = static_cast<unsigned>(Number(a, value(), 64));
        } else if (a == "--samples") {
            o.samples = static_cast<unsigned>(Number(a, value(), 65535));
        } else if (a == "--row") {
            o.row = static_cast<std::size_t>(Number(a, value(), 65535));
        } else if (a == "--predictor") {
            o.predictor = static_cast<int>(Number(a, value(), 3));
        } else if (a == "--byte-order") {
            const std::string v = value();
            if (v == "little") o.big = false;
            else if (v == "big") o.big = true;
            else throw UsageError{"--byte-order takes little or big, not '" + v + "'"};
        } else if (a == "--size") {
            if (!decode) throw UsageError{"--size applies to decode only"};
            o.size = Number(a, value(), UINT64_MAX);
        } else if (a == "--max-size") {
            if (!decode) throw UsageError{"--max-size applies to decode only"};
            o.max_size = Number(a, value(), UINT64_MAX);
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            throw UsageError{"unknown option '" + a + "' (rivurov --help lists them)"};
        }
    }
    // The second file name is the output, so it cannot be combined with -o.
    if (o.files.size() > 2 || (o.files.size() == 2 && !o.output.empty()))
        throw UsageError{"one input and one output at most"};
    if (o.files.size() == 2) o.output = o.files[1];
    if (o.size && o.max_size) throw UsageError{"--max-size bounds a decode without --size: give one of them"};
    return o;
}

// The pass this tool runs itself around the codec. none also covers the layouts whose predictor is
// handled through the library's Format.
enum class Post { none, horizontal, floating };

// With Post::none, row_bytes stays 0, so code that divides by it must test post first.
struct Plan {
    rivurov::Format format;
    Post post = Post::none;
    rivurov::SampleLayout layout;
    std::size_t row_bytes = 0;  // of the post pass
};

Plan MakePlan(const CodecOptions &o, bool decode) {
    Plan p;
    // Number checks an upper limit only, so zeros have to be refused here.
    if (o.predictor == 0) throw UsageError{"--predictor takes 1, 2 or 3"};
    if (o.samples == 0) throw UsageError{"--samples must be at least 1"};
    if (o.gif) {
        if (o.predictor != 1) throw UsageError{"--predictor applies to TIFF order only"};
        if (o.bits < 1 || o.bits > 8) throw UsageError{"GIF order takes --bits 1 to 8"};
        if (o.samples != 1) throw UsageError{"GIF order has one sample per pixel"};
        p.format = rivurov::Format::gif(o.bits, o.row);
        return p;
    }
    if (o.predictor == 1) return p;  // plain TIFF order: bytes
    if (o.row == 0) throw UsageError{"--predictor " + std::to_string(o.predictor) + " needs --row"};
    if (o.predictor == 2) {
        // 8-bit samples, and packed depths when decoding, go to the library through the Format,
        // and post stays none. Wider samples fall through: the codec then runs in plain TIFF order
        // and the differencing is a separate pass.
        if (o.bits == 8 || (decode && (o.bits == 1 || o.bits == 2 || o.bits == 4))) {
            p.format = rivurov::Format::tiff_predictor(o.bits, o.samples, o.row);
            return p;
        }
        if (o.bits != 16 && o.bits != 32 && o.bits != 64)
            throw UsageError{std::string("--predictor 2 takes --bits ") + (decode ? "1, 2, 4, " : "") +
                             "8, 16, 32 or 64"};
        p.post = Post::horizontal;
    } else {
        if (o.bits != 16 && o.bits != 32 && o.bits != 64)
            throw UsageError{"--predictor 3 takes --bits 16, 32 or 64"};
        p.post = Post::floating;
    }
    p.layout = rivurov::SampleLayout{o.bits, o.samples, o.row,
                                     o.big ? rivurov::ByteOrder::big : rivurov::ByteOrder::little};
    // For example, --row 5000 --samples 3 --bits 16 gives 5000 * 3 * 2 = 30,000 bytes.
    p.row_bytes = o.row * o.samples * (o.bits / 8);
    // Row size drives the buffer sizes: Decode holds at least two rows and Encode at least one.
    if (p.row_bytes > (std::size_t{1} << 28)) throw UsageError{"rows of more than 256 MB (--row x --samples x --bits)"};
    return p;
}

// The two ends of the command.
struct Files {
    FILE *in = nullptr, *out = nullptr;
    std::string in_name, out_name;
    uint64_t in_size = 0;  // 0: unknown
    // Closes whatever is still open after an early return or an exception. Io::Close sets out to
    // null first, so the output is not closed twice.
    ~Files() {
        if (in != nullptr && in != stdin) std::fclose(in);
        if (out != nullptr && out != stdout) std::fclose(out);
    }
};

// The input is opened first, so a missing input is reported before "wb" creates or empties the
// output file.
int Open(const CodecOptions &o, Files *f) {
    const std::string in = o.files.empty() ? "-" : o.files[0];
    const std::string out = o.output.empty() ? "-" : o.output;
    if (in == "-") {
        if (StdinIsTerminal())
            throw UsageError{"not reading binary data from a terminal: name an input file or redirect"};
        f->in = stdin;
        f->in_name = "standard input";
    } else {
        f->in = std::fopen(in.c_str(), "rb");
        f->in_name = in;
        if (f->in == nullptr) {
            std::fprintf(stderr, "rivurov: %s: %s\n", in.c_str(), std::strerror(errno));
            return kIo;
        }
        // With an error_code, file_size does not throw for inputs that have no size, such as a
        // pipe; in_size then stays 0 and the progress line shows bytes and speed only.
        std::error_code ec;
        const auto size = std::filesystem::file_size(in, ec);
        if (!ec) f->in_size = size;
    }
    if (out == "-") {
        if (StdoutIsTerminal())
            throw UsageError{"not writing binary data to a terminal: name an output file or redirect"};
        f->out = stdout;
        f->out_name = "standard output";
    } else {
        f->out = std::fopen(out.c_str(), "wb");
        f->out_name = out;
        if (f->out == nullptr) {
            std::fprintf(stderr, "rivurov: %s: %s\n", out.c_str(), std::strerror(errno));
            return kIo;
        }
    }
    return kOk;
}

// Keeps a reference to the Files, which must outlive it.
class Io {
public:
    explicit Io(Files &f) : f_(f) {}
    // Fill `buf` as far as the input goes; false on a read error.
    bool Read(std::vector<uint8_t> &buf, std::size_t want, std::size_t *got, bool *eof) {
        *got = std::fread(buf.data(), 1, want, f_.in);
        // A short count means either the end or an error, and only ferror tells them apart. An
        // input that ends exactly at `want` bytes leaves *eof unset; the next call then gets 0
        // bytes and sets it.
        if (*got < want) {
            if (std::ferror(f_.in)) {
                std::fprintf(stderr, "rivurov: %s: read error: %s\n", f_.in_name.c_str(), std::strerror(errno));
                return false;
            }
            *eof = true;
        }
        return true;
    }
    bool Write(const uint8_t *p, std::size_t n) {
        if (n != 0 && std::fwrite(p, 1, n, f_.out) != n) {
            std::fprintf(stderr, "rivurov: %s: write error: %s\n", f_.out_name.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    // Ends the output and reports failures that stdio buffering has delayed until now. Call it
    // once, after the last Write, since it leaves f_.out null.
    bool Close() {
        FILE *out = f_.out;
        f_.out = nullptr;
        const bool ok = std::fflush(out) == 0 && !std::ferror(out);
        // Saved before fclose can overwrite errno.
        const int err = errno;
        // The test of ok comes last so that fclose runs even after a failed flush, while only one
        // message is printed.
        if (out != stdout && std::fclose(out) != 0 && ok) {
            std::fprintf(stderr, "rivurov: %s: %s\n", f_.out_name.c_str(), std::strerror(errno));
            return false;
        }
        if (!ok) std::fprintf(stderr, "rivurov: %s: write error: %s\n", f_.out_name.c_str(), std::strerror(err));
        return ok;
    }

private:
    Files &f_;
};

// Drops the 9-character "rivurov: " prefix, because the messages here put their own in front.
const char *Strip(const char *what) {
    return std::strncmp(what, "rivurov: ", 9) == 0 ? what + 9 : what;
}

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Each round refills the input if it is used up, decodes into the free part of `out`, and emits
// what is ready. Decoding stops at the status finished, so input after the end of the stream is
// not decoded.
int Decode(const CodecOptions &o, const Plan &plan, Files &files) {
    Io io(files);
    rivurov::Decoder dec(plan.format);
    if (o.size) dec.expect(static_cast<std::size_t>(*o.size));
    if (o.max_size) dec.limit(static_cast<std::size_t>(*o.max_size));
    std::vector<uint8_t> in(kChunk);
    // The post pass works on whole rows: the output keeps a partial row back.
    const std::size_t cap = plan.post == Post::none ? 4 * kChunk
                                                    : std::max<std::size_t>(4 * kChunk / plan.row_bytes, 2) * plan.row_bytes;
    // With rows of 3,000 bytes, cap is 1,398 rows or 4,194,000 bytes. The minimum of two rows
    // leaves at least one row free for the decoder after a partial row is kept back.
    std::vector<uint8_t> out(cap);
    std::vector<uint8_t> scratch(plan.row_bytes);
    std::size_t have = 0, off = 0, fill = 0;
    uint64_t read_total = 0, written = 0;
    bool eof = false;
    ProgressBar bar("decoding", files.in_size, !o.quiet);

    // Undoes the predictor on the whole rows in `out`, writes them and moves the rest to the
    // front. With final set, the partial last row goes out as well. With fill 7,000 and rows of
    // 3,000 bytes, 6,000 are written and 1,000 kept.
    auto emit = [&](bool final) -> bool {
        std::size_t n = fill;
        if (plan.post != Post::none) {
            const std::size_t whole = fill / plan.row_bytes * plan.row_bytes;
            n = final ? fill : whole;
            // The float pass is given whole rows only, so a partial last row is written without
            // being undone.
            rivurov::MutableByteView rows(out.data(), whole);
            if (plan.post == Post::horizontal) {
                rivurov::undo_horizontal_predictor(rivurov::MutableByteView(out.data(), n), plan.layout);
            } else {
                rivurov::undo_float_predictor(rows, plan.layout, scratch);
                if (final && n != whole)
                    std::fprintf(stderr, "rivurov: decode: the last %zu bytes are not a whole row; written as decoded\n",
                                 n - whole);
            }
        }
        if (!io.Write(out.data(), n)) return false;
        written += n;
        std::memmove(out.data(), out.data() + n, fill - n);
        fill -= n;
        return true;
    };

    for (;;) {
        // New input is read only when the old is used up, because the read overwrites the buffer
        // from its start. At the end of input the decoder is still called, with no bytes and eof
        // set, so that it can finish or report a truncated stream.
        if (off == have && !eof) {
            if (!io.Read(in, in.size(), &have, &eof)) return kIo;
            off = 0;
            read_total += have;
        }
        rivurov::Progress p;
        try {
            p = dec.decode(rivurov::ByteView(in.data() + off, have - off),
                           rivurov::MutableByteView(out.data() + fill, cap - fill), eof);
        } catch (const rivurov::Error &e) {
            // The failing call may have decoded bytes before the error; they are counted so that
            // emit writes them too.
            fill += e.produced();
            bar.Finish();
            // Runs before the message, which reports the final value of written. If writing or
            // closing fails, kIo replaces the status of the decoding error.
            const bool ok = emit(true) && io.Close();
            std::fprintf(stderr, "rivurov: decode: %s%s; %llu bytes written\n", Strip(e.what()),
                         e.kind() == rivurov::Error::Kind::too_large ? " (--max-size)" : "",
                         static_cast<unsigned long long>(written));
            return ok ? ExitFor(e) : kIo;
        }
        off += p.consumed;
        fill += p.produced;
        if (!emit(false)) return kIo;
        // Counts the input bytes consumed, not those merely read into the buffer.
        bar.Update(read_total - (have - off));
        if (p.status == rivurov::Status::finished) break;
    }
    bar.Finish();
    if (!emit(true) || !io.Close()) return kIo;
    return kOk;
}

// The end of the stream, written out.
bool Finish(rivurov::Encoder &enc, std::vector<uint8_t> &out, Io &io) {
    // The remaining output may not fit in one buffer, so finish is called until it reports
    // finished, and `out` is written after each call.
    for (;;) {
        const rivurov::Progress p = enc.finish(out);
        if (!io.Write(out.data(), p.produced)) return false;
        if (p.status == rivurov::Status::finished) return true;
    }
}

// Reads a chunk, applies the forward pass in place, then encodes until the chunk is used up. Since
// fread returns short only at the end or on an error, a partial row can occur only in the last
// chunk.
int Encode(const CodecOptions &o, const Plan &plan, Files &files) {
    Io io(files);
    rivurov::Encoder enc(plan.format);
    // The forward pass works on whole rows: read whole rows at a time.
    const std::size_t chunk = plan.post == Post::none ? kChunk : std::max<std::size_t>(kChunk / plan.row_bytes, 1) * plan.row_bytes;
    std::vector<uint8_t> in(chunk), out(4 * kChunk), scratch(plan.row_bytes);
    uint64_t read_total = 0;
    bool eof = false;
    ProgressBar bar("encoding", files.in_size, !o.quiet);
    while (!eof) {
        std::size_t have = 0;
        if (!io.Read(in, chunk, &have, &eof)) return kIo;
        read_total += have;
        if (plan.post == Post::horizontal) {
            rivurov::apply_horizontal_predictor(rivurov::MutableByteView(in.data(), have), plan.layout);
        } else if (plan.post == Post::floating) {
            // Found out only when the last chunk is read, so output for earlier chunks may already
            // be written.
            if (have % plan.row_bytes != 0)
                throw UsageError{"--predictor 3: the input (" + std::to_string(read_total) +
                                 " bytes or more) is not a whole number of " + std::to_string(plan.row_bytes) +
                                 "-byte rows"};
            rivurov::apply_float_predictor(rivurov::MutableByteView(in.data(), have), plan.layout, scratch);
        }
        std::size_t off = 0;
        for (;;) {
            rivurov::Progress p;
            try {
                p = enc.encode(rivurov::ByteView(in.data() + off, have - off), out);
            } catch (const rivurov::Error &e) {
                // A GIF index the code size cannot hold: the stream written
                // ends before it.
                if (e.kind() != rivurov::Error::Kind::usage || e.code() != LZW_ERR_CODE) throw;
                bar.Finish();
                // Position in the whole input: bytes before this chunk, plus those consumed from
                // it, plus the offset within the failing call. With read_total 2,097,152, have
                // 1,048,576, off 0 and offset 5, it is 1,048,581, which is in[5].
                const uint64_t at = read_total - have + off + e.offset();
                // The bytes from the failing call must be written first, because Finish reuses
                // `out`. Ending the stream properly keeps the data before the bad byte decodable.
                const bool ok = io.Write(out.data(), e.produced()) && Finish(enc, out, io) && io.Close();
                std::fprintf(stderr,
                             "rivurov: encode: input byte %llu is %u, which --bits %u cannot hold; the stream "
                             "written ends before it\n",
                             static_cast<unsigned long long>(at), in[static_cast<std::size_t>(at - (read_total - have))],
                             o.bits);
                return ok ? kUsage : kIo;
            }
            off += p.consumed;
            if (!io.Write(out.data(), p.produced)) return kIo;
            // With any other status the encoder may still hold unread input, for instance when
            // `out` is full, so the chunk must not be replaced yet.
            if (p.status == rivurov::Status::need_input) break;
        }
        bar.Update(read_total);
    }
    if (!Finish(enc, out, io)) return kIo;
    bar.Finish();
    return io.Close() ? kOk : kIo;
}

}  // namespace

int RunEncodeDecode(bool decode, Args &args) {
    const CodecOptions o = Parse(decode, args);
    const Plan plan = MakePlan(o, decode);
    // Checks the layout before any file is touched.
    if (decode) {
        // Built only so that a format the library rejects throws now, before Open can empty an
        // existing output file.
        rivurov::Decoder check(plan.format);
    } else {
        rivurov::Encoder check(plan.format);
    }
    Files files;
    const int opened = Open(o, &files);
    if (opened != kOk) return opened;
    return decode ? Decode(o, plan, files) : Encode(o, plan, files);
}

}  // namespace rivurov_cli
