// rivurov gif FILE...: every image's LZW data decoded by rivurov at the
// image's natural depth (packed at 1, 2 and 4 bits) and compared with the
// palette indices giflib reads from the same file.
#include <gif_lib.h>

#include <cstring>

#include "cli.h"
#include "gif_container.h"

namespace rivurov_cli {
namespace {

using Clock = std::chrono::steady_clock;

// Read position over a buffer owned by the caller. pos never passes the end, since ReadMemory
// advances it by no more than what is left.
struct Memory {
    const std::vector<uint8_t> *data;
    std::size_t pos;
};

// Stands in for file reads in giflib. At the end of the data it returns fewer bytes than asked:
// with 5 left and 255 wanted, it copies 5 and returns 5, and after that 0.
int ReadMemory(GifFileType *gif, GifByteType *buf, int n) {
    auto *m = static_cast<Memory *>(gif->UserData);
    const std::size_t left = m->data->size() - m->pos;
    const std::size_t k = n < 0 ? 0 : std::min(left, static_cast<std::size_t>(n));
    std::memcpy(buf, m->data->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

// giflib's reading of the whole file: the images' indices, a byte each, in
// natural row order.
struct Reference {
    bool ok = false;
    std::string error;
    std::vector<std::vector<uint8_t>> images;
    double seconds = 0;
};

Reference GiflibRead(const std::vector<uint8_t> &file) {
    Reference r;
    Memory m{&file, 0};
    const Clock::time_point t0 = Clock::now();
    int err = 0;
    // giflib keeps the address of m and reads through it until the file is closed, so m and the
    // file's bytes must live until DGifCloseFile below.
    GifFileType *gif = DGifOpen(&m, ReadMemory, &err);
    if (gif == nullptr) {
        r.error = GifErrorString(err) ? GifErrorString(err) : "cannot open";
        return r;
    }
    const int slurp = DGifSlurp(gif);
    // Taken before the indices are copied out, so the time covers only giflib's own opening and
    // reading.
    r.seconds = Seconds(Clock::now() - t0);
    if (slurp != GIF_OK) {
        // GifErrorString gives null for a code it does not know, and a std::string must not be
        // built from null.
        const char *s = GifErrorString(gif->Error);
        r.error = s ? s : "read error";
    } else {
        r.ok = true;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage &s = gif->SavedImages[i];
            const std::size_t size = static_cast<std::size_t>(s.ImageDesc.Width) * static_cast<std::size_t>(s.ImageDesc.Height);
            // An image without pixels becomes an empty vector instead of being left out, so the
            // positions here stay in step with the container's frames.
            r.images.emplace_back(s.RasterBits, s.RasterBits + (s.RasterBits ? size : 0));
        }
    }
    DGifCloseFile(gif, &err);
    return r;
}

// The natural row held by each stored row of an interlaced image.
std::vector<int> StoredToNatural(int height) {
    std::vector<int> rows;
    // The four passes of GIF interlacing. For height 10 they give 0 8, then 4, then 2 6, then 1 3
    // 5 7 9: every row once, in stored order. Passes that start beyond a small height add nothing.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

// The depth rivurov decodes an image at, from its code size and palette; 0
// when it has no decoder for that code size.
unsigned NaturalDepth(const GifFrame &fr) {
    switch (fr.min_code_size) {
    case 8: return 8;
    case 4: return 4;
    // GIF has no code size below 2, so a two-colour image also carries 2 and only its palette
    // tells it apart: table_bits 1 means 1 bit a pixel. Without a palette table_bits is 0 and the
    // depth is 2.
    case 2: return fr.table_bits == 1 ? 1 : 2;
    default: return 0;
    }
}

// Sums over all files of a run; CheckFile adds to them. The pixel counts and seconds are kept
// separately for each decoder, because the two may not get through the same images.
struct Totals {
    int images = 0, same = 0, skipped = 0, differ = 0, damaged = 0, bad_files = 0;
    double pixels = 0, ours = 0, giflib_pixels = 0, giflib = 0;
};

// Checks one file and returns its status. A difference always sets kMismatch, while a damaged
// stream only replaces kOk, so it cannot hide an earlier and graver result.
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
    const Reference ref = GiflibRead(file);
    int status = kOk;
    // Damage does not end the check: the frames read before it are still decoded and compared
    // below.
    if (!g.damage.empty()) {
        std::printf("%s: damaged GIF structure: %s (%zu images before it)\n", path.c_str(), g.damage.c_str(),
                    g.frames.size());
        status = kBadFile;
        ++t.bad_files;
    }
    if (!ref.ok) {
        std::printf("%s: giflib refuses the file: %s\n", path.c_str(), ref.error.c_str());
        // A file whose structure was already found damaged has been counted above and must not
        // count twice.
        if (status == kOk) ++t.bad_files;
        status = kBadFile;
    } else {
        t.giflib += ref.seconds;
        for (const auto &im : ref.images) t.giflib_pixels += static_cast<double>(im.size());
        // The counts are compared only for an undamaged structure, since two readers may give up
        // at different places in a damaged one.
        if (ref.images.size() != g.frames.size() && g.damage.empty()) {
            std::printf("%s: giflib reads %zu images, the container holds %zu\n", path.c_str(), ref.images.size(),
                        g.frames.size());
            ++t.differ;
            status = kMismatch;
        }
    }
    if (g.frames.empty() && g.damage.empty()) std::printf("%s: no images\n", path.c_str());

    for (std::size_t i = 0; i < g.frames.size(); ++i) {
        const GifFrame &fr = g.frames[i];
        ++t.images;
        char head[200];
        // snprintf cuts the text to fit, so a very long path shortens the heading and does not
        // overrun it.
        std::snprintf(head, sizeof head, "%s: image %zu of %zu: %dx%d, code size %d%s, %zu LZW bytes", path.c_str(),
                      i + 1, g.frames.size(), fr.width, fr.height, fr.min_code_size,
                      fr.interlaced ? ", interlaced" : "", fr.lzw.size());
        const unsigned depth = NaturalDepth(fr);
        if (depth == 0) {
            std::printf("%s: skipped: rivurov decodes code sizes 2, 4 and 8 only\n", head);
            ++t.skipped;
            continue;
        }
        const std::size_t w = static_cast<std::size_t>(fr.width), h = static_cast<std::size_t>(fr.height);
        const std::size_t stride = rivurov::row_bytes(w, depth);
        std::vector<uint8_t> packed(stride * h);
        std::string fault;
        int fault_status = kOk;
        const Clock::time_point t0 = Clock::now();
        try {
            // An image with no pixels skips the decoder. The comparison below then finds no
            // differing pixel and, if giflib lists the image, counts it as the same.
            if (w != 0 && h != 0) {
                rivurov::Decoder dec(rivurov::Format::gif(depth, w));
                dec.decode_into(fr.lzw, packed);
            }
        } catch (const rivurov::Error &e) {
            fault = e.what() + 9;
            fault_status = ExitFor(e);
        }
        t.ours += Seconds(Clock::now() - t0);
        t.pixels += static_cast<double>(w * h);

        // giflib may have refused the file or returned fewer images, so a reference is not certain
        // for every frame.
        const bool have_ref = ref.ok && i < ref.images.size();
        if (!fault.empty()) {
            std::printf("%s, at %u bits: rivurov: %s%s\n", head, depth, fault.c_str(),
                        have_ref ? "; giflib reads the image" : "");
            // If giflib reads the image, a decoding fault counts as a difference between the
            // decoders; without a reference it is put down to the data.
            if (have_ref) {
                ++t.differ;
                status = kMismatch;
            } else {
                ++t.damaged;
                if (status == kOk) status = fault_status;
            }
            continue;
        }
        if (!have_ref) {
            std::printf("%s, at %u bits: rivurov decodes it; giflib gives no pixels to compare\n", head, depth);
            continue;
        }
        // Pixels a byte each, in natural row order.
        const std::vector<int> order = fr.interlaced ? StoredToNatural(fr.height) : std::vector<int>();
        const std::vector<uint8_t> &theirs = ref.images[i];
        std::size_t diffs = 0, first = 0;
        const unsigned mask = (1u << depth) - 1;
        for (std::size_t sy = 0; sy < h; ++sy) {
            // packed holds rows in stored order and giflib's pixels are in natural order, so sy
            // addresses one and y the other. In an interlaced image of height 10, stored row 1 is
            // compared with natural row 8.
            const std::size_t y = fr.interlaced ? static_cast<std::size_t>(order[sy]) : sy;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t bit = x * depth;
                // Unpacks from the most significant bits down: at depth 4, pixel 3 starts at bit
                // 12, which is byte 1 with a shift of 0, its low half.
                const unsigned v = depth == 8 ? packed[sy * stride + x]
                                              : (packed[sy * stride + bit / 8] >> (8 - depth - bit % 8)) & mask;
                // The size test comes first so that a smaller giflib image is never read past its
                // end; its missing pixels count as differences.
                if (y * w + x >= theirs.size() || v != theirs[y * w + x]) {
                    // First in stored order, which in an interlaced image need not be the topmost
                    // differing row.
                    if (diffs++ == 0) first = y * w + x;
                }
            }
        }
        if (diffs == 0) {
            std::printf("%s, at %u bits: same as giflib\n", head, depth);
            ++t.same;
        } else {
            std::printf("%s, at %u bits: DIFFERENT from giflib: %zu pixels, the first at x %zu, y %zu\n", head, depth,
                        diffs, first % w, first / w);
            ++t.differ;
            status = kMismatch;
        }
    }
    return status;
}

}  // namespace

int RunGif(Args &args) {
    if (!args.More()) throw UsageError{"gif needs one or more GIF files"};
    Totals t;
    int status = kOk;
    // All names are checked before any file is opened, so a misplaced option stops the command
    // without partial output. A lone "-" passes and is treated as a file name.
    for (std::size_t i = args.next; i < args.items.size(); ++i)
        if (args.items[i].size() > 1 && args.items[i][0] == '-')
            throw UsageError{"gif takes file names only, not '" + args.items[i] + "'"};
    while (args.More()) status = WorseStatus(status, CheckFile(args.items[args.next++], t));
    std::printf("\n%d images: %d same as giflib, %d different, %d damaged, %d skipped; %d bad files\n", t.images,
                t.same, t.differ, t.damaged, t.skipped, t.bad_files);
    std::printf("speed, MB of pixels a second (a byte a pixel): rivurov %s (decode), giflib %s (open and read)\n",
                Mbps(t.pixels, t.ours).c_str(), Mbps(t.giflib_pixels, t.giflib).c_str());
    return status;
}

}  // namespace rivurov_cli
