// rivurov gif FILE...: every image's LZW data decoded by rivurov at the
// image's own code size, one palette index a pixel, and compared with the
// indices giflib reads from the same file.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "cli.h"
#include "gif_container.h"

namespace rivurov_cli {
namespace {

using Clock = std::chrono::steady_clock;

// giflib's reading of a file, one image at a time: each image's indices,
// a byte each, in the order its rows are stored. Memory follows what giflib
// reads, a row at a time, not what the image descriptors claim.
class GiflibReader {
public:
    // Only the address of `file` is kept, so the vector must outlive the reader and stay
    // unchanged. memory_ is set in the initialiser list because DGifOpen reads the file's header
    // through ReadMemory before it returns. If the open fails, gif_ stays null and Fail marks the
    // reader done, so Next gives false from the first call and error() holds the reason.
    explicit GiflibReader(const std::vector<uint8_t> &file) : memory_{&file, 0} {
        int err = 0;
        gif_ = DGifOpen(&memory_, ReadMemory, &err);
        if (gif_ == nullptr) Fail(err);
    }
    // gif_ is null after a failed open, and then there is nothing to close. The handle was only
    // read from, so the close status in `err` is not passed on.
    ~GiflibReader() {
        int err = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &err);
    }
    // A copy would close the same gif_ twice, and giflib would still hold the address of the first
    // object's memory_.
    GiflibReader(const GiflibReader &) = delete;
    GiflibReader &operator=(const GiflibReader &) = delete;

    // The next image's rows; false once the file ends (ended()) or giflib
    // fails (error() says why; `pixels` holds the rows read before it).
    bool Next(std::vector<uint8_t> *pixels) {
        // Cleared before any return, so a false result never leaves the rows of an earlier image
        // behind. The vector's storage is used again from image to image.
        pixels->clear();
        // Once the file has ended or failed, further calls keep giving false without touching
        // giflib, so a caller may go on asking for images that are not there.
        if (gif_ == nullptr || done_) return false;
        const Clock::time_point t0 = Clock::now();
        const bool got = ReadImage(pixels);
        seconds_ += Seconds(Clock::now() - t0);
        // An image that breaks off part way is not counted, though its rows so far stay in
        // `pixels`. images() is therefore the number of complete images.
        if (got) ++images_;
        return got;
    }
    // Fail sets done_ as well, so done_ alone does not tell a clean end from an error; the empty
    // error_ does.
    bool ended() const { return done_ && error_.empty(); }
    const std::string &error() const { return error_; }
    int images() const { return images_; }
    double seconds() const { return seconds_; }

private:
    // The read position in the file's bytes. ReadMemory only moves it forward and never beyond
    // data->size(), so the subtraction there cannot wrap.
    struct Memory {
        const std::vector<uint8_t> *data;
        std::size_t pos;
    };
    // Static because giflib takes a plain function pointer; the state comes back through UserData,
    // the pointer given to DGifOpen. Near the end it returns fewer bytes than asked: with 10 bytes
    // in the file, pos 8 and n 5, it copies 2 and returns 2, and giflib sees the short count.
    static int ReadMemory(GifFileType *gif, GifByteType *buf, int n) {
        auto *m = static_cast<Memory *>(gif->UserData);
        const std::size_t left = m->data->size() - m->pos;
        // A negative n must become 0 before the cast. As an unsigned number it would be huge,
        // std::min would pick `left`, and the copy would overrun buf.
        const std::size_t k = n < 0 ? 0 : std::min(left, static_cast<std::size_t>(n));
        if (k != 0) std::memcpy(buf, m->data->data() + m->pos, k);
        m->pos += k;
        return static_cast<int>(k);
    }
    void Fail(int err) {
        const char *s = GifErrorString(err);
        // GifErrorString returns null for a code it does not know. The fallback text keeps error_
        // non-empty, which ended() and CheckFile rely on to recognise a failure.
        error_ = s != nullptr ? s : "read error";
        done_ = true;
    }
    // Goes through the records until one complete image is read. Extensions are passed over, the
    // trailer ends the file without an error, and every `break` leads to the single Fail below,
    // which takes the code giflib left in gif_->Error.
    bool ReadImage(std::vector<uint8_t> *pixels) {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) break;
            if (type == TERMINATE_RECORD_TYPE) {
                done_ = true;
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                if (!SkipExtension()) break;
                continue;
            }
            // The order of the tests matters: DGifGetImageDesc fills gif_->Image, from which
            // ReadRows takes the width and height.
            if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif_) == GIF_ERROR || !ReadRows(pixels)) break;
            return true;
        }
        Fail(gif_->Error);
        return false;
    }
    bool SkipExtension() {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return false;
        // giflib hands out an extension's sub-blocks one by one and sets `block` to null at the
        // terminator. All must be fetched, or the next record type would be read from the middle
        // of the extension.
        while (block != nullptr)
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return false;
        return true;
    }
    // Rows are appended as they are decoded, so when one fails, `pixels` holds exactly the whole
    // rows before it.
    bool ReadRows(std::vector<uint8_t> *pixels) {
        const int w = gif_->Image.Width, h = gif_->Image.Height;
        row_.resize(static_cast<std::size_t>(std::max(w, 0)));
        // An empty image still has its data read past.
        if (w <= 0 || h <= 0) return DGifGetLine(gif_, row_.data(), 0) != GIF_ERROR;
        for (int y = 0; y < h; ++y) {
            if (DGifGetLine(gif_, row_.data(), w) == GIF_ERROR) return false;
            pixels->insert(pixels->end(), row_.begin(), row_.end());
        }
        return true;
    }

    Memory memory_;
    GifFileType *gif_ = nullptr;
    std::vector<GifPixelType> row_;
    std::string error_;
    bool done_ = false;
    int images_ = 0;
    double seconds_ = 0;
};

// The natural row held by each stored row of an interlaced image.
std::vector<int> StoredToNatural(int height) {
    std::vector<int> rows;
    // The four interlace passes of GIF; between them each row turns up exactly once. At height 10
    // they give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so stored row 2 is natural row 4.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

// Sums over all files of a run. An image for which giflib gives no pixels can count in `images`
// alone, and a mismatch in the number of images adds to `differ` without an image of its own, so
// the three verdicts need not add up to `images`.
struct Totals {
    int images = 0, same = 0, differ = 0, damaged = 0, bad_files = 0;
    // `ours` and `giflib` are seconds, each set against its own pixel count. `pixels` includes
    // what rivurov made before a fault.
    double pixels = 0, ours = 0, giflib_pixels = 0, giflib = 0;
};

// Pairs image i of the container with the i-th image giflib reads, prints a line for each, and
// returns the status of the whole file. Failures of single images do not end the loop, so later
// images are still compared.
int CheckFile(const std::string &path, Totals &t) {
    std::vector<uint8_t> file;
    std::string error;
    if (!ReadFile(path, &file, &error)) {
        std::printf("%s: cannot read: %s\n", path.c_str(), error.c_str());
        ++t.bad_files;
        return kIo;
    }
    const GifContainer g = ReadGifContainer(file);
    if (g.not_gif) {
        std::printf("%s: %s\n", path.c_str(), g.damage.c_str());
        ++t.bad_files;
        return kBadFile;
    }
    int status = kOk;
    // Gathers every reason to call the file bad, so that bad_files goes up once however many
    // images are damaged.
    bool bad = false;
    // Structural damage is reported but does not end the check: the images before it are in
    // g.frames and are still decoded.
    if (!g.damage.empty()) {
        std::printf("%s: damaged GIF structure: %s (%zu images before it)\n", path.c_str(), g.damage.c_str(),
                    g.frames.size());
        status = kBadFile;
        bad = true;
    }
    if (g.frames.empty() && g.damage.empty()) std::printf("%s: no images\n", path.c_str());

    GiflibReader giflib(file);
    std::vector<uint8_t> ours, theirs;
    // giflib.Next is called once in each round, ahead of every `continue`. Were an image skipped
    // before that call, all later ones would be compared with the wrong reference.
    for (std::size_t i = 0; i < g.frames.size(); ++i) {
        const GifFrame &fr = g.frames[i];
        ++t.images;
        // giflib reads each image in turn, whatever rivurov makes of it.
        const bool have_ref = giflib.Next(&theirs);
        if (have_ref) t.giflib_pixels += static_cast<double>(theirs.size());
        const std::string colours =
            fr.table_bits == 0 ? std::string("no colour table") : std::to_string(1 << fr.table_bits) + " colours";
        // Only the numbers and short words go through the fixed buffer. The path is joined to it
        // as a string, so a long one is not cut.
        char about[200];
        std::snprintf(about, sizeof about, ": image %zu of %zu: %dx%d, code size %d, %s%s, %zu LZW bytes", i + 1,
                      g.frames.size(), fr.width, fr.height, fr.min_code_size, colours.c_str(),
                      fr.interlaced ? ", interlaced" : "", fr.lzw.size());
        const std::string line = path + about;
        const char *head = line.c_str();
        const std::size_t w = static_cast<std::size_t>(fr.width), h = static_cast<std::size_t>(fr.height);
        // The code size is a raw byte of the file and may be anything up to 255. It is checked
        // here because it goes into both the expansion bound and the decoder's format below.
        if (fr.min_code_size < 2 || fr.min_code_size > 8) {
            std::printf("%s: damaged structure: GIF images have code sizes 2 to 8\n", head);
            ++t.damaged;
            status = WorseStatus(status, kBadFile);
            bad = true;
            continue;
        }
        // Nothing is set up for an image whose data cannot hold its pixels
        // (the codes are at least code size + 1 bits wide).
        const uint64_t most = LzwExpansionBound(fr.lzw.size(), static_cast<unsigned>(fr.min_code_size) + 1);
        // Width and height are 16-bit fields, so the product is at most 65,535 x 65,535 =
        // 4,294,836,225. That fits even in 32 bits, so w * h in the message and in the loop below
        // cannot wrap.
        if (uint64_t{w} * h > most) {
            std::printf("%s: impossible (damaged structure): its LZW data decodes to %llu pixels at most, not %zu\n",
                        head, static_cast<unsigned long long>(most), w * h);
            ++t.damaged;
            status = WorseStatus(status, kBadFile);
            bad = true;
            continue;
        }
        std::string fault;
        int fault_status = kOk;
        std::size_t made = 0;
        const Clock::time_point t0 = Clock::now();
        // An image without pixels needs no decoder. It goes on with made 0 and no fault, the
        // comparison finds no differences, and it counts as the same if giflib read it too.
        if (w != 0 && h != 0) {
            // A decoder for each image, since its format is built from the image's own code size.
            rivurov::Decoder dec(rivurov::Format::gif_indices(static_cast<unsigned>(fr.min_code_size)));
            std::optional<rivurov::Error> e;
            made = DecodeGrowing(dec, fr.lzw, uint64_t{w} * h, ours, &e);
            if (e) {
                // Skips nine characters, the length of "rivurov: ", because the report line below
                // writes that word itself.
                fault = e->what() + 9;
                // The format was chosen by this tool and not by the user, so a usage error here is
                // reported as internal and not as bad arguments.
                fault_status = e->kind() == rivurov::Error::Kind::usage ? kInternal : ExitFor(*e);
            }
        }
        t.ours += Seconds(Clock::now() - t0);
        t.pixels += static_cast<double>(made);

        // std::equal reads `made` elements of `theirs`, so the size test must come before it.
        // Other faults, such as a truncated stream, never count as reading on: if giflib still
        // gives the image, that is a difference.
        if (!fault.empty()) {
            // giflib makes up pixels for a code beyond the table and reads
            // on, where rivurov stops: a damaged stream on which the two
            // agree up to that code, not a difference.
            const bool reads_on = have_ref && fault_status == kDamaged && made <= theirs.size() &&
                                  std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(made), theirs.begin());
            std::printf("%s: rivurov: %s%s\n", head, fault.c_str(),
                        reads_on   ? "; giflib reads on past it (the pixels before it the same)"
                        : have_ref ? "; giflib reads the image"
                                   : "");
            if (have_ref && !reads_on) {
                ++t.differ;
                status = kMismatch;
            } else {
                ++t.damaged;
                // Only a status that is still kOk is replaced, so an earlier mismatch or
                // structural fault in this file is not hidden by a damaged stream.
                if (status == kOk) status = fault_status;
            }
            continue;
        }
        // Without a reference there is no verdict: the image stays out of same, differ and
        // damaged. If giflib failed, its reason is printed once, after the loop.
        if (!have_ref) {
            std::printf("%s: rivurov decodes it; giflib gives no pixels to compare\n", head);
            continue;
        }
        // Both a byte a pixel, in stored row order.
        std::size_t diffs = 0, first = 0;
        for (std::size_t at = 0; at < w * h; ++at) {
            if (at >= theirs.size() || ours[at] != theirs[at]) {
                if (diffs++ == 0) first = at;
            }
        }
        if (diffs == 0) {
            std::printf("%s: same as giflib\n", head);
            ++t.same;
        } else {
            // Division by w is possible here, as a difference needs at least one pixel. `first`
            // counts in stored order: at width 100, first 250 is x 50 in stored row 2, which in an
            // interlaced image 10 rows high is shown as row 4.
            const std::size_t y = first / w;
            std::printf("%s: DIFFERENT from giflib: %zu pixels, the first at x %zu, y %zu\n", head, diffs, first % w,
                        fr.interlaced ? static_cast<std::size_t>(StoredToNatural(fr.height)[y]) : y);
            ++t.differ;
            status = kMismatch;
        }
    }
    // The images giflib finds after the container's last one, if any.
    while (giflib.Next(&theirs)) {
    }
    // The loop above has run giflib to the trailer or to its error, so seconds(), images() and
    // error() are final from here on.
    t.giflib += giflib.seconds();
    if (!giflib.error().empty()) {
        std::printf("%s: giflib refuses the file after %d images: %s\n", path.c_str(), giflib.images(),
                    giflib.error().c_str());
        status = WorseStatus(status, kBadFile);
        // The counts are compared only when neither side reported damage, since a reading that
        // broke off has fewer images for a reason already given.
        bad = true;
    } else if (static_cast<std::size_t>(giflib.images()) != g.frames.size() && g.damage.empty()) {
        std::printf("%s: giflib reads %d images, the container holds %zu\n", path.c_str(), giflib.images(),
                    g.frames.size());
        ++t.differ;
        status = kMismatch;
    }
    if (bad) ++t.bad_files;
    return status;
}

}  // namespace

int RunGif(Args &args) {
    if (!args.More()) throw UsageError{"gif needs one or more GIF files"};
    Totals t;
    int status = kOk;
    // All names are checked before the first file is opened, so a misplaced option stops the run
    // before any work. A lone "-" has size 1 and passes as a file name.
    for (std::size_t i = args.next; i < args.items.size(); ++i)
        if (args.items[i].size() > 1 && args.items[i][0] == '-')
            throw UsageError{"gif takes file names only, not '" + args.items[i] + "'"};
    // Once standard output fails, further reports would be lost, so the remaining files are left
    // alone; main turns the failure into its exit status.
    while (args.More() && !StdoutFailed()) {
        const std::string &path = args.items[args.next++];
        status = WorseStatus(status, GuardFile(path, [&] { return CheckFile(path, t); }));
    }
    std::printf("\n%d images: %d same as giflib, %d different, %d damaged; %d bad files\n", t.images, t.same,
                t.differ, t.damaged, t.bad_files);
    std::printf("speed, MB of pixels a second (a byte a pixel): rivurov %s (decode), giflib %s (open and read)\n",
                Mbps(t.pixels, t.ours).c_str(), Mbps(t.giflib_pixels, t.giflib).c_str());
    return status;
}

}  // namespace rivurov_cli
