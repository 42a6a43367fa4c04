// rivurov tiff FILE...: every LZW strip and tile of every directory, read
// raw through libtiff, decoded by rivurov (mode 3 where its undo applies,
// otherwise mode 2 and the predictor passes of rivurov.hpp) and compared
// with libtiff's own decoding of the same strip.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli.h"

namespace rivurov_cli {
namespace {

using Clock = std::chrono::steady_clock;

// One slot that each new libtiff error overwrites. It is cleared before the calls whose failure is
// to be reported, so that an old text is not taken for the cause of a new one.
struct Messages {
    std::string last_error;
};

#if TIFFLIB_VERSION >= 20221213
// A return value other than 0 tells libtiff that the message is dealt with, so it does not go on
// to the global handler and print to stderr. `module` may be null, and vsnprintf cuts a long
// message to the buffer.
int OnError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Messages *>(user)->last_error = std::string(module ? module : "libtiff") + ": " + buf;
    return 1;
}
// Returns 1 for the same reason as OnError, and so drops the warning.
int OnWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The handlers belong to this one handle and keep the pointer `m`, so the Messages object must
// outlive the TIFF. In CheckFile `msg` is declared before the handle and is therefore destroyed
// after it.
TIFF *Open(const std::string &path, Messages *m) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, m);
    TIFF *t = TIFFOpenExt(path.c_str(), "r", opts);
    // The options can be freed at once, also after a failed open: libtiff takes what it needs from
    // them during TIFFOpenExt.
    TIFFOpenOptionsFree(opts);
    return t;
}
#else
// Without open options the handlers are global to the process, so they are switched off
// altogether. Messages is not filled here, and reports fall back on fixed words such as "read
// error".
TIFF *Open(const std::string &path, Messages *) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return TIFFOpen(path.c_str(), "r");
}
#endif

// `images` counts LZW directories only, and each one that is checked to its end adds to exactly
// one of same, differ, damaged and skipped. `pieces` leaves out strips and tiles that were found
// impossible and so never decoded.
struct Totals {
    int images = 0, same = 0, differ = 0, damaged = 0, skipped = 0, bad_files = 0;
    uint64_t pieces = 0;
    double bytes = 0, ours = 0, libtiff = 0;
};

// Reverses the bytes of each sample in place; a partial sample at the end stays as it is. With 2
// bytes a sample, 01 02 03 04 05 becomes 02 01 04 03 05.
void SwapSamples(uint8_t *p, std::size_t n, unsigned bytes) {
    for (std::size_t i = 0; i + bytes <= n; i += bytes) std::reverse(p + i, p + i + bytes);
}

// How rivurov decodes the strips of one directory.
struct Plan {
    rivurov::Format format;
    // What is left to undo after the decoder is done. It stays `none` for 8-bit differencing,
    // which the decoder's format already includes, and `layout` is filled only for the other two
    // values.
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
    // libtiff returns samples in the host's byte order, while rivurov's decoder gives the bytes as
    // the file has them, so they must be swapped before comparing. Predictor 3 is left out because
    // its pass is asked for native order and needs no swap after it.
    p.swap = swapped && wide && predictor != 3;
    p.how = "mode 2";
    if (predictor == 2) {
        if (bits == 8) {
            // The differencing is undone as part of decoding here, so no pass is set; `how` only
            // names the route for the report.
            p.format = rivurov::Format::tiff_predictor(8, spp_eff, row);
            p.how = rivurov::detail::mode3_layout(8, spp_eff, row) ? "mode 3" : "mode 2 + differencing";
        } else if (bits == 16 || bits == 32 || bits == 64) {
            p.pass = Plan::horizontal;
            // The differences were taken between samples in the file's order, so the pass has to
            // add in that order: the opposite of the host's when the file is swapped. On a
            // little-endian host a big-endian file gives `big` here, and the swap follows
            // afterwards.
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

// Reports of the pieces of one directory: the first few are printed, the
// rest counted.
class Notes {
public:
    // Keeps the first five texts but counts all of them: after 12 notes, Print shows five lines
    // and "... and 7 more".
    void Add(std::string note) {
        if (kept_.size() < 5) kept_.push_back(std::move(note));
        ++count_;
    }
    void Print() const {
        for (const std::string &n : kept_) std::printf("  %s\n", n.c_str());
        if (count_ > kept_.size()) std::printf("  ... and %llu more\n", static_cast<unsigned long long>(count_ - kept_.size()));
    }

private:
    std::vector<std::string> kept_;
    uint64_t count_ = 0;
};

std::string Thousands(uint64_t v) {
    std::string s = std::to_string(v);
    // Works from the right so that positions further left stay valid: 1234567 becomes 1234,567 and
    // then 1,234,567.
    for (std::size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
    return s;
}

// When rivurov stops early, libtiff's first buffer is this much larger than
// what rivurov decoded.
constexpr std::size_t kBeyond = std::size_t{1} << 16;

// Checks the directory libtiff currently has open: reads its tags, plans how rivurov decodes it,
// then takes each strip or tile through both decoders and compares the bytes. It prints one line
// with the verdict, followed by the notes on single pieces, adds to `t`, and returns the
// directory's status.
int CheckDirectory(const std::string &path, uint64_t file_size, TIFF *tif, int dir, Messages &msg, Totals &t) {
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
    // Left before `images` is counted, so a directory with other compression is neither an LZW
    // image nor a skipped one in the totals, and it does not affect the exit status.
    if (compression != COMPRESSION_LZW) {
        std::printf("%s: not LZW (compression %u), skipped\n", head, compression);
        return kOk;
    }
    ++t.images;
    // `row` is the number of pixels in a row of one piece: the image width for strips, replaced
    // below by the tile width for tiles. The predictor starts anew on each such row.
    uint32_t row = width, tile_h = 0, rps = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &row);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // A missing RowsPerStrip defaults to a huge number that stands for a single strip, so it
        // is brought down to the image height.
        if (rps == 0 || rps > height) rps = height;
    }
    // With separate planes each piece holds one sample per pixel, whatever SamplesPerPixel says.
    const uint16_t spp_eff = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const char *unit = tiled ? "tiles" : "strips";
    const char *one = tiled ? "tile " : "strip ";
    uint64_t *counts = nullptr, *offsets = nullptr;
    // libtiff owns both arrays and keeps them for the current directory, so they are not freed
    // here. A missing tag leaves the pointer null, which `impossible` tests for.
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    const uint32_t per_plane = tiled ? 0 : (height + rps - 1) / std::max<uint32_t>(rps, 1);

    // What piece i must decode to; an empty string when its place in the
    // file can hold that, otherwise why it cannot. Only numbers from the
    // header are looked at: nothing is allocated or read for them.
    auto impossible = [&](uint32_t i, uint64_t *expected) -> std::string {
        // A tile always has its full size, as tiles at the image's edge are padded. The last strip
        // of a plane may be shorter and needs its rows counted.
        if (tiled) {
            *expected = TIFFTileSize64(tif);
        } else {
            // Strip numbers run on from plane to plane, hence the remainder. With height 100 and
            // 30 rows a strip, a plane has 4 strips: strip 3 starts at row 90 and has 10 rows, and
            // strip 5 is the second of the next plane, starting at row 30.
            const uint32_t first = (i % std::max<uint32_t>(per_plane, 1)) * rps;
            const uint32_t rows = first >= height ? 0 : std::min(rps, height - first);
            *expected = TIFFVStripSize64(tif, rows);
        }
        if (*expected == 0) return "no size" + (msg.last_error.empty() ? std::string() : ": " + msg.last_error);
        if (counts == nullptr || offsets == nullptr) return "no byte count or offset";
        const uint64_t raw = counts[i];
        if (raw == 0) return "no LZW data (byte count 0)";
        // Written as a subtraction because offset plus count could wrap in 64 bits; the first test
        // keeps file_size - offsets[i] from wrapping. It also limits the raw buffer allocated
        // later to the size of the file.
        if (offsets[i] > file_size || raw > file_size - offsets[i])
            return "its " + Thousands(raw) + " bytes at offset " + Thousands(offsets[i]) +
                   " run past the end of the file (" + Thousands(file_size) + " bytes)";
        // Both TIFF LZW and its old style have codes of 9 bits or more.
        const uint64_t most = LzwExpansionBound(raw, 9);
        if (*expected > most)
            return "its " + Thousands(raw) + " bytes of LZW data decode to " + Thousands(most) +
                   " bytes at most, not the " + Thousands(*expected) + " of its rows";
        return std::string();
    };

    std::string why;
    // Checked before MakePlan, which passes `row` on to rivurov's format and layouts and is not
    // called once `why` is set.
    if (row > 65535) why = "rows of " + std::to_string(row) + " pixels (rivurov takes up to 65,535)";
    Plan plan;
    if (why.empty()) plan = MakePlan(tif, bits, spp_eff, predictor, row, &why);
    // The decoder, once a piece can be decoded at all: a header that only
    // describes impossible pieces sets nothing up.
    std::optional<rivurov::Decoder> dec;
    uint64_t expected = 0;
    if (why.empty()) {
        // Looks for the first piece that can be decoded. If there is none, `dec` stays empty; the
        // main loop then finds every piece impossible as well and never reaches the decoder.
        uint32_t first_possible = 0;
        while (first_possible < count && !impossible(first_possible, &expected).empty()) ++first_possible;
        if (first_possible < count) {
            try {
                dec.emplace(plan.format);
            } catch (const rivurov::Error &e) {
                // A usage error means that rivurov does not support this combination, which is a
                // reason to skip the directory. Anything else, such as lack of memory, is passed
                // on to the caller.
                if (e.kind() != rivurov::Error::Kind::usage) throw;
                why = std::string("rivurov does not take this layout: ") + (e.what() + 9);
            }
        }
    }
    // Skipping returns kOk: a layout that cannot be compared is listed and counted but does not
    // make the run fail.
    if (!why.empty()) {
        std::printf("%s, %u %s: skipped: %s\n", head, count, unit, why.c_str());
        ++t.skipped;
        return kOk;
    }

    std::vector<uint8_t> raw, ours, theirs, scratch;
    int status = kOk, same = 0, differ = 0, refused = 0, broken = 0;
    uint32_t old_style = 0;  // pieces in GIF order at 8 bits, as very old writers made them
    double bytes = 0;
    Notes notes;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string where = one + std::to_string(i);
        // Must come before any buffer is sized, since counts[i] and `expected` are numbers from
        // the header that only this test bounds.
        const std::string problem = impossible(i, &expected);
        if (!problem.empty()) {
            ++broken;
            notes.Add(where + ": " + problem);
            continue;
        }

        // rivurov: the raw bytes through libtiff, the LZW data by rivurov.
        std::string our_error;
        bool our_damaged = false;
        std::size_t made = 0;
        Clock::time_point t0 = Clock::now();
        raw.resize(static_cast<std::size_t>(counts[i]));
        msg.last_error.clear();
        const tmsize_t rawgot = tiled ? TIFFReadRawTile(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()))
                                      : TIFFReadRawStrip(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
        if (rawgot < 0) {
            our_error = "raw read: " + msg.last_error;
        } else {
            raw.resize(static_cast<std::size_t>(rawgot));
            // TIFFReadRawStrip and TIFFReadRawTile return the bytes as stored, without the bit
            // reversal that libtiff's own decoding applies for this fill order.
            if (fill == FILLORDER_LSB2MSB) TIFFReverseBits(raw.data(), static_cast<tmsize_t>(raw.size()));
            std::optional<rivurov::Error> e;
            made = DecodeGrowing(*dec, raw, expected, ours, &e);
            // Asked after every piece and not once per directory, because old-style and newer
            // strips are counted separately for the report.
            if (dec->old_style()) ++old_style;
            if (e) {
                our_error = e->what() + 9;
                our_damaged = e->kind() == rivurov::Error::Kind::damaged;
                const int s = e->kind() == rivurov::Error::Kind::usage ? kInternal : ExitFor(*e);
                // A damaged stream is the mildest failure and gives way to a later, more
                // particular one such as kTruncated; any other status stays.
                if (status == kOk || status == kDamaged) status = s;
            } else {
                // The passes run only after a decode without error. The predictor has to be undone
                // before the swap, as plan.layout describes the samples in the file's byte order.
                if (plan.pass == Plan::horizontal) rivurov::undo_horizontal_predictor(ours, plan.layout);
                if (plan.pass == Plan::floating) {
                    // Room for one row in bytes: 640 pixels of 3 samples at 32 bits take 640 x 3 x
                    // 4 = 7680.
                    scratch.resize(plan.layout.row_pixels * plan.layout.samples_per_pixel * (bits / 8u));
                    rivurov::undo_float_predictor(ours, plan.layout, scratch);
                }
                if (plan.swap) SwapSamples(ours.data(), ours.size(), bits / 8u);
            }
        }
        // Includes the raw read and the passes, because the time taken for libtiff also covers
        // reading, predictor and byte order.
        t.ours += Seconds(Clock::now() - t0);
        ++t.pieces;

        // libtiff: its own reading and decoding of the piece. Where rivurov
        // stopped early, into a buffer a little larger than what rivurov
        // decoded, doubled (and the piece decoded again) while libtiff fills
        // it: its memory too follows what it decodes.
        uint64_t cap = our_error.empty() ? expected : std::min<uint64_t>(expected, uint64_t{made} + kBeyond);
        tmsize_t got;
        t0 = Clock::now();
        for (;;) {
            theirs.resize(static_cast<std::size_t>(cap));
            msg.last_error.clear();
            got = tiled ? TIFFReadEncodedTile(tif, i, theirs.data(), static_cast<tmsize_t>(cap))
                        : TIFFReadEncodedStrip(tif, i, theirs.data(), static_cast<tmsize_t>(cap));
            // Stops when libtiff fails or when the whole piece has been asked for. After a clean
            // decode by rivurov cap equals `expected` from the start, so there is a single round.
            if (got < 0 || cap == expected) break;
            // With 1,000,000 bytes expected and 10,000 made, the buffer grows through 75,536,
            // 151,072, 302,144 and 604,288 to 1,000,000.
            cap = std::min<uint64_t>(expected, 2 * cap);
        }
        t.libtiff += Seconds(Clock::now() - t0);
        // Must not be empty after a failure, since the branches below tell success from failure by
        // this string alone.
        const std::string their_error = got < 0 ? (msg.last_error.empty() ? "read error" : msg.last_error) : "";

        // Both sides agree that the piece is bad, so it counts as damaged and not as a difference.
        if (!our_error.empty() && !their_error.empty()) {
            ++refused;
            notes.Add(where + ": both refuse it: rivurov: " + our_error + "; " + their_error);
            continue;
        }
        // libtiff reads on past a code rivurov refuses (a data code at a
        // full table, say): a damaged stream on which the two agree up to
        // that code, not a difference.
        if (our_damaged && their_error.empty() && plan.pass == Plan::none && !plan.swap &&
            std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(made), theirs.begin())) {
            // The condition asks for no pass and no swap because these were not run on the partial
            // output: `ours` would still hold differences or the file's byte order, while
            // libtiff's bytes are finished.
            ++refused;
            notes.Add(where + ": rivurov: " + our_error + "; libtiff reads on past it (the bytes before it the same)");
            continue;
        }
        // One side alone failed, as the case of both is dealt with above, so this is a real
        // difference between the decoders.
        if (!our_error.empty() || !their_error.empty()) {
            ++differ;
            notes.Add(where + ": " + (our_error.empty() ? "libtiff: " + their_error + "; rivurov decodes it"
                                                        : "rivurov: " + our_error + "; libtiff decodes it"));
            continue;
        }
        // Counts only pieces that both sides decoded, so one byte total serves for both speeds.
        bytes += static_cast<double>(expected);
        if (static_cast<uint64_t>(got) == expected && ours == theirs) {
            ++same;
            continue;
        }
        ++differ;
        // The search stops at the shorter of the two outputs. If libtiff returned fewer bytes and
        // all of them agree, the position reported is the number it returned.
        std::size_t at = 0;
        while (at < ours.size() && at < static_cast<std::size_t>(got) && ours[at] == theirs[at]) ++at;
        notes.Add(where + ": DIFFERENT from libtiff from byte " + std::to_string(at) + " (" + std::to_string(got) +
                  " bytes from libtiff, " + std::to_string(expected) + " expected)");
    }
    t.bytes += bytes;
    // Old-style strips go through mode 1 at 8 bits (and the differencing
    // pass of the C++ interface or of this tool).
    std::string how = plan.how;
    if (old_style != 0) {
        // The name of the pass is cut out of `how`: "mode 2 + horizontal pass" gives " +
        // horizontal pass". Whenever a pass is set, MakePlan has put a " + " into `how`, so the
        // search finds it.
        const std::string pass = plan.pass == Plan::none && predictor == 2 ? " + differencing"
                                 : plan.pass == Plan::none                 ? ""
                                                                           : how.substr(how.find(" + "));
        // If every piece that could be decoded is old-style, this label replaces the planned one.
        // Otherwise it is added, as in "mode 2; old-style LZW in 3 of 10 strips, mode 1".
        how = old_style + broken == count ? "old-style LZW, mode 1" + pass
                                          : how + "; old-style LZW in " + std::to_string(old_style) + " of " +
                                                std::to_string(count) + " " + unit + ", mode 1" + pass;
    }
    std::printf("%s, %u %s, %.1f MB, %s: ", head, count, unit, bytes / 1e6, how.c_str());
    // A difference outweighs damage: one differing piece makes the directory kMismatch, whatever
    // the other pieces gave.
    if (differ != 0) {
        std::printf("%d of %u DIFFERENT from libtiff\n", differ, count);
        ++t.differ;
        status = kMismatch;
    } else if (refused != 0 || broken != 0) {
        std::printf("%d same as libtiff", same);
        if (refused != 0) std::printf(", %d damaged", refused);
        if (broken != 0) std::printf(", %d impossible (damaged structure)", broken);
        std::printf("\n");
        ++t.damaged;
        // An impossible piece points to bad structure and outweighs a damaged stream. Without one,
        // the status set during decoding stays, and kDamaged is filled in where none was set, as
        // after a failed raw read.
        if (broken != 0) status = kBadFile;
        else if (status == kOk) status = kDamaged;
    } else {
        std::printf("same as libtiff\n");
        ++t.same;
        status = kOk;
    }
    notes.Print();
    return status;
}

int CheckFile(const std::string &path, Totals &t) {
    // Opened once with fopen only to tell the two failures apart: a file that cannot be opened is
    // kIo with the system's reason, and one that libtiff then rejects is kBadFile.
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        std::printf("%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        ++t.bad_files;
        return kIo;
    }
    std::fclose(probe);
    std::error_code ec;
    // This form reports failure through `ec` and does not throw. The size is what piece offsets
    // and counts are checked against, so the file is not examined without it.
    const uint64_t file_size = std::filesystem::file_size(path, ec);
    Messages msg;
    // Closes the file on every way out, also when an exception passes through. unique_ptr does not
    // call the deleter for a null handle.
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(Open(path, &msg), TIFFClose);
    if (ec || tif == nullptr) {
        std::printf("%s: not a readable TIFF file (%s)\n", path.c_str(),
                    ec                        ? ec.message().c_str()
                    : msg.last_error.empty() ? "libtiff cannot open it"
                                             : msg.last_error.c_str());
        ++t.bad_files;
        return kBadFile;
    }
    int status = kOk, dir = 0;
    bool bad = false;
    // Opening the file has already read the first directory, so each round checks first and moves
    // on afterwards.
    for (;;) {
        const int s = CheckDirectory(path, file_size, tif.get(), dir, msg, t);
        bad = bad || s == kBadFile;
        status = WorseStatus(status, s);
        ++dir;
        // TIFFReadDirectory returns 0 both at the end of the file and on an error. With the slot
        // emptied first, a text in it afterwards means an error.
        msg.last_error.clear();
        if (!TIFFReadDirectory(tif.get())) {
            if (!msg.last_error.empty()) {
                std::printf("%s: damaged directory after image %d (%s)\n", path.c_str(), dir - 1,
                            msg.last_error.c_str());
                bad = true;
                status = WorseStatus(status, kBadFile);
            }
            break;
        }
    }
    // Counted once per file, and only for structural damage: a mismatch or a damaged stream alone
    // does not make a bad file.
    if (bad) ++t.bad_files;
    return status;
}

}  // namespace

int RunTiff(Args &args) {
    if (!args.More()) throw UsageError{"tiff needs one or more TIFF files"};
    Totals t;
    int status = kOk;
    // As in RunGif, all names are checked before any file is opened, and a lone "-" passes as a
    // name.
    for (std::size_t i = args.next; i < args.items.size(); ++i)
        if (args.items[i].size() > 1 && args.items[i][0] == '-')
            throw UsageError{"tiff takes file names only, not '" + args.items[i] + "'"};
    // Stops early when standard output has failed, since no further report could be delivered.
    while (args.More() && !StdoutFailed()) {
        const std::string &path = args.items[args.next++];
        status = WorseStatus(status, GuardFile(path, [&] { return CheckFile(path, t); }));
    }
    std::printf("\n%d LZW images (%llu strips and tiles): %d same as libtiff, %d different, %d damaged, %d skipped; "
                "%d bad files\n",
                t.images, static_cast<unsigned long long>(t.pieces), t.same, t.differ, t.damaged, t.skipped,
                t.bad_files);
    // Both rates divide the same byte total, each by its own seconds, so they can be compared
    // directly.
    std::printf("speed, MB decoded a second (raw read included on both sides): rivurov %s, libtiff %s\n",
                Mbps(t.bytes, t.ours).c_str(), Mbps(t.bytes, t.libtiff).c_str());
    return status;
}

}  // namespace rivurov_cli
