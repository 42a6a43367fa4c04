// rivurov tiff FILE...: every LZW strip and tile of every directory, read
// raw through libtiff, decoded by rivurov (mode 3 where its undo applies,
// otherwise mode 2 and the predictor passes of rivurov.hpp) and compared
// with libtiff's own decoding of the same strip.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "cli.h"

namespace rivurov_cli {
namespace {

using Clock = std::chrono::steady_clock;

// Holds the text of the latest libtiff error. Callers clear it before a libtiff call, so that
// whatever stands in it afterwards belongs to that call and not to an earlier strip or directory.
struct Messages {
    std::string last_error;
};

#if TIFFLIB_VERSION >= 20221213
// Each new error replaces the one before, and text beyond 511 characters is cut. Returning 1 tells
// libtiff that the message is handled, so it does not go on to the process-wide handler.
int OnError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Messages *>(user)->last_error = std::string(module ? module : "libtiff") + ": " + buf;
    return 1;
}
int OnWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The options can be freed once the file is open, but `m` stays registered with the handle. The
// Messages object must therefore outlive the TIFF, which is why CheckFile declares it before
// opening and closes the handle before returning.
TIFF *Open(const std::string &path, Messages *m) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, m);
    TIFF *t = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    return t;
}
#else
// Here the handlers are process-wide and are switched off, so `last_error` stays empty and the
// callers print their fixed fallback texts.
TIFF *Open(const std::string &path, Messages *) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return TIFFOpen(path.c_str(), "r");
}
#endif

// `images` counts the LZW directories, and each one checked to the end adds to exactly one of
// `same`, `differ`, `damaged` and `skipped`. `ours` and `libtiff` are seconds, while `bytes` is
// decoded output.
struct Totals {
    int images = 0, same = 0, differ = 0, damaged = 0, skipped = 0, bad_files = 0;
    uint64_t pieces = 0;
    double bytes = 0, ours = 0, libtiff = 0;
};

// Reverses each whole sample in place and leaves an incomplete one at the end alone: with n = 5
// and bytes = 2, bytes 0-1 and 2-3 are swapped and byte 4 stays.
void SwapSamples(uint8_t *p, std::size_t n, unsigned bytes) {
    for (std::size_t i = 0; i + bytes <= n; i += bytes) std::reverse(p + i, p + i + bytes);
}

// How rivurov decodes the strips of one directory.
struct Plan {
    rivurov::Format format;
    enum { none, horizontal, floating } pass = none;
    rivurov::SampleLayout layout;
    bool swap = false;  // samples to the host's byte order afterwards
    std::string how;
};

// Empty `why` on success; otherwise why the directory is skipped.
Plan MakePlan(TIFF *tif, uint16_t bits, uint16_t spp_eff, uint16_t predictor, uint32_t row, std::string *why) {
    Plan p;
    const bool swapped = TIFFIsByteSwapped(tif) != 0;
    const bool wide = bits == 16 || bits == 24 || bits == 32 || bits == 64;
    // Predictor 3 is left out because its pass already writes samples in the host's order, so a
    // swap afterwards would undo that.
    p.swap = swapped && wide && predictor != 3;
    p.how = "mode 2";
    if (predictor == 2) {
        if (bits == 8) {
            // At 8 bits the predictor is part of the decoder's format, so `pass` stays `none`; a
            // pass on top would add the differences twice.
            p.format = rivurov::Format::tiff_predictor(8, spp_eff, row);
            p.how = rivurov::detail::mode3_layout(8, spp_eff, row) ? "mode 3" : "mode 2 + differencing";
        } else if (bits == 16 || bits == 32 || bits == 64) {
            p.pass = Plan::horizontal;
            // The sums must carry between bytes in the order the file stores them, so the pass
            // runs in file order and the swap comes later. For big-endian samples 00 FF and a
            // difference of 00 01, the sum is 01 00; added as little-endian it would come out as
            // 00 00.
            p.layout = {bits, spp_eff, row, swapped ? (rivurov::ByteOrder::native == rivurov::ByteOrder::little
                                                           ? rivurov::ByteOrder::big
                                                           : rivurov::ByteOrder::little)
                                                    : rivurov::ByteOrder::native};
            p.how = "mode 2 + horizontal pass";
        } else {
            *why = "Predictor 2 at " + std::to_string(bits) + " bits, which libtiff does not undo";
        }
    } else if (predictor == 3) {
        if (bits == 16 || bits == 32 || bits == 64) {
            p.pass = Plan::floating;
            p.layout = {bits, spp_eff, row, rivurov::ByteOrder::native};
            p.how = "mode 2 + floating-point pass";
        } else {
            *why = "Predictor 3 at " + std::to_string(bits) + " bits (rivurov's pass takes 16, 32, 64)";
        }
    } else if (predictor != 1) {
        *why = "unknown Predictor " + std::to_string(predictor);
    }
    return p;
}

// Returns the exit status for one directory. A directory that is not LZW, or that has no plan,
// returns kOk, so skipping does not make the run fail.
int CheckDirectory(const std::string &path, TIFF *tif, int dir, Messages &msg, Totals &t) {
    // TIFFGetField is variadic and the compiler cannot check these pointers: the widths must match
    // what libtiff writes for each tag, 32 bits for the dimensions and 16 for the others here.
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, compression = 1, predictor = 1, planar = 1, fill = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    const bool tiled = TIFFIsTiled(tif) != 0;
    char head[256];
    std::snprintf(head, sizeof head, "%s: image %d: %ux%u, %u-bit x %u%s, predictor %u", path.c_str(), dir, width,
                  height, bits, spp, planar == PLANARCONFIG_SEPARATE ? " (planes)" : "", predictor);
    if (compression != COMPRESSION_LZW) {
        std::printf("%s: not LZW (compression %u), skipped\n", head, compression);
        return kOk;
    }
    ++t.images;
    uint32_t row = width, tile_h = 0, rps = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &row);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // The tag's default is 4294967295, meaning one strip for the whole image. Cutting it to
        // the height also keeps `height + rps - 1` below from wrapping round for ordinary heights.
        if (rps == 0 || rps > height) rps = height;
    }
    // With separate planes a strip or tile holds one sample per pixel, so differences run between
    // neighbouring samples whatever SamplesPerPixel says.
    const uint16_t spp_eff = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    std::string why;
    if (row > 65535) why = "rows of " + std::to_string(row) + " pixels (rivurov takes up to 65,535)";
    Plan plan;
    if (why.empty()) plan = MakePlan(tif, bits, spp_eff, predictor, row, &why);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const char *unit = tiled ? "tiles" : "strips";
    if (!why.empty()) {
        std::printf("%s, %u %s: skipped: %s\n", head, count, unit, why.c_str());
        ++t.skipped;
        return kOk;
    }

    // The array belongs to libtiff and must not be freed here. If the tag cannot be read the
    // pointer stays null, and every piece is then noted as having no size.
    uint64_t *counts = nullptr;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    // Rounded up: 100 rows at 32 a strip give 131 / 32 = 4 strips. The `max` guards against
    // division by zero when the height, and with it `rps`, is 0.
    const uint32_t per_plane = tiled ? 0 : (height + rps - 1) / std::max<uint32_t>(rps, 1);
    // `scratch` has room for one row at 8 bytes a sample, the widest the passes take. Without a
    // pass the layout is not filled in and the buffer goes unused.
    std::vector<uint8_t> raw, ours, theirs, scratch(plan.layout.row_pixels * plan.layout.samples_per_pixel * 8 + 8);
    rivurov::Decoder dec(plan.format);
    int status = kOk, same = 0, differ = 0, refused = 0;
    double bytes = 0;
    std::vector<std::string> notes;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t expected;
        if (tiled) {
            expected = TIFFTileSize64(tif);
        } else {
            // Strip numbers run on from plane to plane, so the remainder gives the place within a
            // plane. With 100 rows, 32 a strip and 4 strips a plane, strip 7 is the fourth of its
            // plane: it starts at row 96 and has 4 rows.
            const uint32_t first = (i % std::max<uint32_t>(per_plane, 1)) * rps;
            const uint32_t rows = first >= height ? 0 : std::min(rps, height - first);
            expected = TIFFVStripSize64(tif, rows);
        }
        const uint64_t raw_size = counts != nullptr ? counts[i] : 0;
        // Both sizes come from the file, so they are limited to 2^34 bytes before any buffer is
        // sized from them.
        if (counts == nullptr || raw_size > (uint64_t{1} << 34) || expected > (uint64_t{1} << 34)) {
            notes.push_back(std::string(tiled ? "tile " : "strip ") + std::to_string(i) + ": no size: " + msg.last_error);
            ++refused;
            continue;
        }
        // Both outputs start as zeros, so bytes left from the previous piece cannot enter the
        // comparison.
        theirs.assign(static_cast<std::size_t>(expected), 0);
        ours.assign(static_cast<std::size_t>(expected), 0);
        raw.resize(static_cast<std::size_t>(raw_size));

        // libtiff: its own reading and decoding of the piece.
        msg.last_error.clear();
        Clock::time_point t0 = Clock::now();
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, theirs.data(), static_cast<tmsize_t>(expected))
                                   : TIFFReadEncodedStrip(tif, i, theirs.data(), static_cast<tmsize_t>(expected));
        t.libtiff += Seconds(Clock::now() - t0);
        const std::string their_error = got < 0 ? (msg.last_error.empty() ? "read error" : msg.last_error) : "";

        // rivurov: the raw bytes through libtiff, the LZW data by rivurov.
        std::string our_error;
        t0 = Clock::now();
        const tmsize_t rawgot = tiled ? TIFFReadRawTile(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()))
                                      : TIFFReadRawStrip(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
        if (rawgot < 0) {
            our_error = "raw read: " + msg.last_error;
        } else {
            raw.resize(static_cast<std::size_t>(rawgot));
            // A raw read hands back the bits as stored, whereas libtiff's own decoding reverses
            // them itself. Without this step such files would reach the decoder with every byte
            // mirrored, 80 arriving as 01.
            if (fill == FILLORDER_LSB2MSB) TIFFReverseBits(raw.data(), static_cast<tmsize_t>(raw.size()));
            try {
                dec.decode_into(raw, ours);
                if (plan.pass == Plan::horizontal) rivurov::undo_horizontal_predictor(ours, plan.layout);
                if (plan.pass == Plan::floating) rivurov::undo_float_predictor(ours, plan.layout, scratch);
                if (plan.swap) SwapSamples(ours.data(), ours.size(), bits / 8u);
            } catch (const rivurov::Error &e) {
                // Skips nine characters, the length of the "rivurov: " that the notes below put in
                // front themselves. The message must be at least that long.
                our_error = e.what() + 9;
                // A more specific failure replaces kOk or kDamaged and then stays, whatever later
                // pieces report.
                if (status == kOk || status == kDamaged) status = ExitFor(e);
            }
        }
        t.ours += Seconds(Clock::now() - t0);
        ++t.pieces;

        const std::string where = std::string(tiled ? "tile " : "strip ") + std::to_string(i);
        // Refusal by both sides counts as agreement about a damaged piece; refusal by one side,
        // handled next, is a difference.
        if (!our_error.empty() && !their_error.empty()) {
            ++refused;
            notes.push_back(where + ": both refuse it: rivurov: " + our_error + "; " + their_error);
            continue;
        }
        if (!our_error.empty() || !their_error.empty()) {
            ++differ;
            notes.push_back(where + ": " + (our_error.empty() ? "libtiff: " + their_error + "; rivurov decodes it"
                                                              : "rivurov: " + our_error + "; libtiff decodes it"));
            continue;
        }
        bytes += static_cast<double>(expected);
        // The length is compared as well as the bytes: after a short read the untouched zeros in
        // `theirs` could otherwise match real zeros in `ours`.
        if (static_cast<uint64_t>(got) == expected && ours == theirs) {
            ++same;
            continue;
        }
        ++differ;
        // Finds the first differing byte. If libtiff stopped early and agreed up to there, this
        // ends at the number of bytes it returned.
        std::size_t at = 0;
        while (at < ours.size() && at < static_cast<std::size_t>(got) && ours[at] == theirs[at]) ++at;
        notes.push_back(where + ": DIFFERENT from libtiff from byte " + std::to_string(at) + " (" +
                        std::to_string(got) + " bytes from libtiff, " + std::to_string(expected) + " expected)");
    }
    t.bytes += bytes;
    std::printf("%s, %u %s, %.1f MB, %s: ", head, count, unit, bytes / 1e6, plan.how.c_str());
    // One differing piece outranks any number of damaged ones and sets the status to kMismatch,
    // replacing what the exceptions left.
    if (differ != 0) {
        std::printf("%d of %u DIFFERENT from libtiff\n", differ, count);
        ++t.differ;
        status = kMismatch;
    } else if (refused != 0) {
        std::printf("%d same as libtiff, %d damaged (both decoders refuse)\n", same, refused);
        ++t.damaged;
        // Keeps the status taken from an exception, if there was one; kDamaged covers pieces
        // refused for lack of a size.
        if (status == kOk) status = kDamaged;
    } else {
        std::printf("same as libtiff\n");
        ++t.same;
        status = kOk;
    }
    for (std::size_t k = 0; k < notes.size() && k < 5; ++k) std::printf("  %s\n", notes[k].c_str());
    if (notes.size() > 5) std::printf("  ... and %zu more\n", notes.size() - 5);
    return status;
}

int CheckFile(const std::string &path, Totals &t) {
    // Opening the file once with the C library gives an `errno` text and a kIo status for a
    // missing or forbidden file, apart from kBadFile for one that libtiff rejects.
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        std::printf("%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        ++t.bad_files;
        return kIo;
    }
    std::fclose(probe);
    Messages msg;
    TIFF *tif = Open(path, &msg);
    if (tif == nullptr) {
        std::printf("%s: not a readable TIFF file (%s)\n", path.c_str(),
                    msg.last_error.empty() ? "libtiff cannot open it" : msg.last_error.c_str());
        ++t.bad_files;
        return kBadFile;
    }
    int status = kOk, dir = 0;
    // Opening the file has already loaded the first directory, so each turn checks before it reads
    // the next.
    for (;;) {
        status = WorseStatus(status, CheckDirectory(path, tif, dir, msg, t));
        ++dir;
        // TIFFReadDirectory returns 0 both after the last directory and on an error. Clearing the
        // text first lets a message found afterwards mark the error case.
        msg.last_error.clear();
        if (!TIFFReadDirectory(tif)) {
            if (!msg.last_error.empty()) {
                std::printf("%s: damaged directory after image %d (%s)\n", path.c_str(), dir - 1,
                            msg.last_error.c_str());
                ++t.bad_files;
                status = WorseStatus(status, kBadFile);
            }
            break;
        }
    }
    TIFFClose(tif);
    return status;
}

}  // namespace

int RunTiff(Args &args) {
    if (!args.More()) throw UsageError{"tiff needs one or more TIFF files"};
    Totals t;
    int status = kOk;
    // Looks through every argument before the first file is checked, so a mistaken option stops
    // the command before it prints results. A lone "-" passes as a file name.
    for (std::size_t i = args.next; i < args.items.size(); ++i)
        if (args.items[i].size() > 1 && args.items[i][0] == '-')
            throw UsageError{"tiff takes file names only, not '" + args.items[i] + "'"};
    while (args.More()) status = WorseStatus(status, CheckFile(args.items[args.next++], t));
    std::printf("\n%d LZW images (%llu strips and tiles): %d same as libtiff, %d different, %d damaged, %d skipped; "
                "%d bad files\n",
                t.images, static_cast<unsigned long long>(t.pieces), t.same, t.differ, t.damaged, t.skipped,
                t.bad_files);
    // Both speeds divide the same byte count, which takes in the pieces that both sides decoded.
    std::printf("speed, MB decoded a second (raw read included on both sides): rivurov %s, libtiff %s\n",
                Mbps(t.bytes, t.ours).c_str(), Mbps(t.bytes, t.libtiff).c_str());
    return status;
}

}  // namespace rivurov_cli
