// TIFF and GIF files written by libtiff and giflib for the tests: the
// libraries compress (or take our raw strips) and write the containers.
#ifndef RIVUROV_CPP_IMAGE_FILES_H
#define RIVUROV_CPP_IMAGE_FILES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if defined(RIVUROV_TEST_HAVE_LIBTIFF)
#include <tiffio.h>
#endif
#if defined(RIVUROV_TEST_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace rivurov_test_cpp {

// Files written byte by byte, with header values no library would write:
// the hostile fixtures of the tool's tests.

struct TiffEntry {
    uint16_t tag, type;  // type 3 (SHORT) or 4 (LONG), one value each
    // A SHORT entry stores only the low 16 bits of this. The value 0xFFFFFFFF itself cannot be
    // written, since it is the marker for the data offset.
    uint32_t value;
};
// In an offsets entry: the offset of the data that follows the directory.
constexpr uint32_t kTiffDataOffset = 0xFFFFFFFFu;

// A little-endian TIFF of one directory holding `entries` (in any order),
// followed by `data`.
inline std::vector<uint8_t> TiffBytes(std::vector<TiffEntry> entries, const std::vector<uint8_t> &data) {
    // TIFF wants directory entries in ascending tag order, so callers may list them freely. The
    // sort is not stable: two entries with the same tag may come out in either order.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&f](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Header, entry count, 12 bytes an entry, then the next-directory offset. With 10 entries the
    // data starts at 8 + 2 + 120 + 4 = 134. Any change to the layout written below must be matched
    // here.
    const uint32_t data_at = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
    put(static_cast<uint32_t>(entries.size()), 2);
    for (const TiffEntry &e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        const uint32_t v = e.value == kTiffDataOffset ? data_at : e.value;
        put(v, e.type == 3 ? 2 : 4);
        // A SHORT sits in the first two bytes of the four-byte value field; the padding keeps
        // every entry at the 12 bytes that data_at counts on.
        if (e.type == 3) put(0, 2);
    }
    // A next-directory offset of zero ends the chain of directories.
    put(0, 4);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A GIF89a file of one image of `width` x `height` pixels whose data is
// `lzw` at LZW code size `code_size`, in sub-blocks of 255 bytes.
inline std::vector<uint8_t> GifBytes(int width, int height, int code_size, const std::vector<uint8_t> &lzw) {
    auto le16 = [](int v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    for (int v : {width, height}) {
        const auto b = le16(v);
        f.insert(f.end(), b.begin(), b.end());
    }
    // 0x80 announces a global table of two colours, black and white, whose six bytes follow the
    // background index and aspect ratio. The comma opens the image descriptor.
    f.insert(f.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ','});
    for (int v : {0, 0, width, height}) {
        const auto b = le16(v);
        f.insert(f.end(), b.begin(), b.end());
    }
    f.push_back(0);
    // Written unchecked, so a test can store a code size outside the valid range.
    f.push_back(static_cast<uint8_t>(code_size));
    // 600 bytes become sub-blocks of 255, 255 and 90. Empty data gives no sub-block at all, and
    // the terminator follows the code size directly.
    for (std::size_t at = 0; at < lzw.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzw.size() - at);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), lzw.begin() + static_cast<std::ptrdiff_t>(at), lzw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    f.push_back(0);
    f.push_back(';');
    return f;
}

#if defined(RIVUROV_TEST_HAVE_LIBTIFF)

// Describes one directory for the writers below. The size methods give the layout that the sample
// buffer must have: rows padded to whole bytes and, with separate planes, one full plane after
// another.
struct TiffFileLayout {
    uint32_t width = 1, height = 1;
    uint16_t bits = 8, spp = 1;
    // Reaches the file only when the compression is LZW.
    uint16_t predictor = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool floating = false;
    bool big = false;  // big-endian file
    uint32_t rows_per_strip = 0;  // 0: one strip
    uint32_t tile = 0;            // tile width and height (multiple of 16); 0: strips
    uint16_t compression = COMPRESSION_LZW;

    std::size_t RowBytes() const {
        // Rounds each row up to a whole byte: 5 pixels of 3 interleaved 4-bit samples are 60 bits,
        // so 8 bytes. Separate planes count one sample a pixel.
        return (std::size_t{width} * bits * (planar == PLANARCONFIG_SEPARATE ? 1 : spp) + 7) / 8;
    }
    std::size_t PlaneBytes() const { return RowBytes() * height; }
    std::size_t ImageBytes() const { return PlaneBytes() * (planar == PLANARCONFIG_SEPARATE ? spp : 1); }
};

// The handlers are global to the process, so this silences libtiff for later callers too; failures
// then show only in return values.
inline void QuietTiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

inline void SetTags(TIFF *t, const TiffFileLayout &s) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 s.spp >= 3 ? PHOTOMETRIC_RGB : (s.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
    // With 2 or 4 samples the last one is declared as alpha, beyond the one grey or three RGB
    // samples that the photometric tag accounts for.
    if (s.spp == 2 || s.spp == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    // The predictor tag belongs to the codec, and libtiff accepts it only once the compression has
    // been set.
    if (s.compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    if (s.tile != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip == 0 ? s.height : s.rows_per_strip);
    }
}

// One image per directory, samples in the host's byte order, planes one
// after the other when planar. libtiff compresses. False on any refusal.
inline bool WriteTiff(const std::string &path, const std::vector<std::pair<TiffFileLayout, std::vector<uint8_t>>> &dirs) {
    if (dirs.empty()) return false;
    QuietTiff();
    // Byte order is a property of the whole file, so the first layout decides it and `big` in
    // later ones has no effect.
    TIFF *t = TIFFOpen(path.c_str(), dirs[0].first.big ? "wb" : "wl");
    if (t == nullptr) return false;
    bool ok = true;
    for (const auto &d : dirs) {
        const TiffFileLayout &s = d.first;
        SetTags(t, s);
        const std::size_t planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
        const std::size_t rb = s.RowBytes();
        // libtiff takes a non-const buffer and may swap bytes in it, so it works on a copy. The
        // samples must hold at least ImageBytes() bytes.
        std::vector<uint8_t> data = d.second;
        if (s.tile == 0) {
            const uint32_t rps = s.rows_per_strip == 0 ? s.height : s.rows_per_strip;
            // Rounds up: 10 rows at 4 a strip make 3 strips, of 4, 4 and 2 rows.
            const uint32_t per_plane = (s.height + rps - 1) / rps;
            for (std::size_t p = 0; p < planes; ++p)
                for (uint32_t k = 0; k < per_plane; ++k) {
                    const uint32_t rows = std::min(rps, s.height - k * rps);
                    uint8_t *at = data.data() + p * s.PlaneBytes() + std::size_t{k} * rps * rb;
                    // Strips are numbered plane by plane: with 3 a plane, strip 2 of plane 1 is
                    // number 5. Once a write fails, `ok` keeps the later ones from running.
                    ok = ok && TIFFWriteEncodedStrip(t, static_cast<uint32_t>(p * per_plane + k), at,
                                                     static_cast<tmsize_t>(rows * rb)) >= 0;
                }
        } else {
            // Tiles are cut in whole bytes, so this branch needs a sample depth that is a multiple
            // of 8.
            const std::size_t bpp = std::size_t{s.bits} / 8 * (s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp);
            const std::size_t tile_row = std::size_t{s.tile} * bpp;
            std::vector<uint8_t> tile(tile_row * s.tile);
            for (std::size_t p = 0; p < planes; ++p)
                for (uint32_t y = 0; y < s.height; y += s.tile)
                    for (uint32_t x = 0; x < s.width; x += s.tile) {
                        // Tiles are stored at full size even at the right and bottom edges.
                        // Clearing makes their padding zero instead of leftovers from the previous
                        // tile.
                        std::fill(tile.begin(), tile.end(), uint8_t{0});
                        for (uint32_t r = 0; r < s.tile && y + r < s.height; ++r) {
                            // For a width of 40 and tiles of 16, the tile at x = 32 takes only 8
                            // pixels a row.
                            const std::size_t n = std::min<std::size_t>(s.tile, s.width - x) * bpp;
                            std::copy_n(data.data() + p * s.PlaneBytes() + (y + r) * rb + x * bpp, n,
                                        tile.data() + r * tile_row);
                        }
                        ok = ok && TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, static_cast<uint16_t>(p)),
                                                        tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
                    }
        }
        // Finishes this directory and starts an empty one, so the next round's SetTags begins
        // afresh.
        ok = ok && TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

// One image of one strip whose LZW data is `lzw`, written as it is.
inline bool WriteTiffRawStrip(const std::string &path, const TiffFileLayout &s, const std::vector<uint8_t> &lzw) {
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), s.big ? "wb" : "wl");
    if (t == nullptr) return false;
    // The layout's own strip and tile settings are overridden, because the data goes in as strip 0
    // alone.
    TiffFileLayout one = s;
    one.rows_per_strip = s.height;
    one.tile = 0;
    SetTags(t, one);
    // A raw write bypasses the codec, so the bytes need not be valid LZW. The tags still describe
    // them as the layout says, predictor included.
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(lzw.data()), static_cast<tmsize_t>(lzw.size())) >= 0 &&
                    TIFFWriteDirectory(t) != 0;
    TIFFClose(t);
    return ok;
}

// Strip `i` of the first directory, as stored and as libtiff decodes it.
inline bool ReadTiffStrip(const std::string &path, uint32_t i, std::vector<uint8_t> *raw, std::vector<uint8_t> *decoded) {
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return false;
    // Points into libtiff's own storage: it must not be freed, nor used after TIFFClose.
    uint64_t *counts = nullptr;
    // The index is checked here, before counts[i] is read. Either output pointer may be null to
    // skip that form.
    bool ok = TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) != 0 && i < TIFFNumberOfStrips(t);
    if (ok && raw != nullptr) {
        raw->resize(static_cast<std::size_t>(counts[i]));
        ok = TIFFReadRawStrip(t, i, raw->data(), static_cast<tmsize_t>(raw->size())) >= 0;
    }
    if (ok && decoded != nullptr) {
        // Sized for a full strip, then cut to what was decoded, as the last strip may have fewer
        // rows.
        decoded->resize(static_cast<std::size_t>(TIFFStripSize64(t)));
        const tmsize_t n = TIFFReadEncodedStrip(t, i, decoded->data(), static_cast<tmsize_t>(decoded->size()));
        ok = n >= 0;
        if (ok) decoded->resize(static_cast<std::size_t>(n));
    }
    TIFFClose(t);
    return ok;
}

#endif  // RIVUROV_TEST_HAVE_LIBTIFF

#if defined(RIVUROV_TEST_HAVE_GIFLIB)

struct GifFileLayout {
    int width = 1, height = 1;
    // From 1 to 8, since a GIF palette holds at most 256 entries.
    int color_bits = 8;  // local palette of 2^color_bits entries
    bool interlace = false;
};

// Images with their own palettes, indices in natural row order; giflib
// compresses and writes (rows of interlaced images in pass order).
inline bool WriteGif(const std::string &path, const std::vector<std::pair<GifFileLayout, std::vector<uint8_t>>> &images) {
    int err = 0;
    GifFileType *g = EGifOpenFileName(path.c_str(), false, &err);
    if (g == nullptr) return false;
    int sw = 1, sh = 1;
    for (const auto &im : images) {
        // The logical screen must cover the largest image, as all are placed at 0, 0.
        sw = std::max(sw, im.first.width);
        sh = std::max(sh, im.first.height);
    }
    EGifSetGifVersion(g, true);
    ColorMapObject *global = GifMakeMapObject(2, nullptr);
    bool ok = EGifPutScreenDesc(g, sw, sh, 8, 0, global) == GIF_OK;
    for (const auto &im : images) {
        const GifFileLayout &s = im.first;
        ColorMapObject *map = GifMakeMapObject(1 << s.color_bits, nullptr);
        for (int c = 0; c < (1 << s.color_bits); ++c) {
            // An even grey ramp from black to white: 2 bits give 0, 85, 170 and 255.
            const auto v = static_cast<GifByteType>(c * 255 / std::max(1, (1 << s.color_bits) - 1));
            map->Colors[c] = GifColorType{v, v, v};
        }
        ok = ok && EGifPutImageDesc(g, 0, 0, s.width, s.height, s.interlace, map) == GIF_OK;
        std::vector<int> rows;
        if (s.interlace) {
            // The interlace flag only marks the image; giflib writes lines in the order given, so
            // the passes are laid out here. Ten rows go out as 0, 8, then 4, then 2, 6, then 1, 3,
            // 5, 7, 9.
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = kStart[p]; y < s.height; y += kStep[p]) rows.push_back(y);
        } else {
            for (int y = 0; y < s.height; ++y) rows.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(s.width));
        for (int y : rows) {
            // EGifPutLine may mask the pixels in place, so it gets a copy of the row.
            std::copy_n(im.second.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width),
                        line.size(), line.data());
            ok = ok && EGifPutLine(g, line.data(), s.width) == GIF_OK;
        }
        // giflib keeps its own copy of the palette, so this one is released on success and failure
        // alike.
        GifFreeMapObject(map);
    }
    // The close comes first in the condition so that it runs even after an earlier failure; it
    // also writes the trailer, so its result counts.
    ok = EGifCloseFile(g, &err) == GIF_OK && ok;
    GifFreeMapObject(global);
    return ok;
}

#endif  // RIVUROV_TEST_HAVE_GIFLIB

}  // namespace rivurov_test_cpp

#endif
