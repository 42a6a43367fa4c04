/*
 * Moves GIF images between byte vectors and giflib, and handles the frame around LZW data by hand.
 * giflib reaches the vectors through two callbacks that find their Sink or Source in UserData, so
 * those objects must outlive the open handle. Reading through giflib yields pixel indices, whereas
 * ExtractLzw and WrapGif treat the LZW bytes as opaque and never decode them. No state survives
 * from one call to the next.
 */
#include "memgif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rivurov_test {
namespace {

struct Sink {
    Bytes data;
};

// Borrows the file's bytes; pos never passes the end, so the subtraction in ReadFromSource can't
// wrap.
struct Source {
    const Bytes *data;
    std::size_t pos = 0;
};

// giflib compares the returned count with the one it asked for, so 0 for a negative n reads as a
// failed write.
int WriteToSink(GifFileType *gif, const GifByteType *bytes, int n) {
    auto *sink = static_cast<Sink *>(gif->UserData);
    if (n < 0) return 0;
    sink->data.insert(sink->data.end(), bytes, bytes + n);
    return n;
}

// Near the end of the data this returns fewer bytes than asked, down to 0, which is how giflib
// learns that the file is cut short.
int ReadFromSource(GifFileType *gif, GifByteType *bytes, int n) {
    auto *src = static_cast<Source *>(gif->UserData);
    if (n <= 0) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), src->data->size() - src->pos);
    std::memcpy(bytes, src->data->data() + src->pos, k);
    src->pos += k;
    return static_cast<int>(k);
}

// Spreads the levels evenly from 0 to 255: 2 bits give 0, 85, 170 and 255. The caller frees the
// map, and gets null if giflib can't allocate it.
ColorMapObject *GreyMap(int colorBits) {
    const int n = 1 << colorBits;
    std::vector<GifColorType> colours(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<GifByteType>(n == 1 ? 0 : i * 255 / (n - 1));
        colours[static_cast<std::size_t>(i)] = GifColorType{v, v, v};
    }
    return GifMakeMapObject(n, colours.data());
}

// Low byte first, as GIF stores its 16-bit fields: 1203 (0x04B3) becomes B3 04. Bits above the
// sixteenth are dropped.
void Put16(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The same grey ramp as GreyMap, written as raw RGB triples.
void PutGreyPalette(Bytes &b, int colorBits) {
    const int n = 1 << colorBits;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
        b.insert(b.end(), {v, v, v});
    }
}

}  // namespace

std::vector<int> InterlacedRows(int height) {
    // First row and row distance of each pass. A height of 5 gives rows 0, 4, 2, 1, 3; passes that
    // start beyond a small image add nothing.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    std::vector<int> rows;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

Bytes GiflibWriteGif(const GifImage &image) {
    if (image.width <= 0 || image.height <= 0 || image.colorBits < 1 || image.colorBits > 8 ||
        image.indices.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw std::runtime_error("GiflibWriteGif: bad image");
    Sink sink;
    int err = 0;
    GifFileType *gif = EGifOpen(&sink, &WriteToSink, &err);
    if (!gif) throw std::runtime_error("EGifOpen failed: " + std::to_string(err));
    // Must come before the screen descriptor, because giflib writes the version header along with
    // it.
    EGifSetGifVersion(gif, true);
    ColorMapObject *map = GreyMap(image.colorBits);
    // The chain stops at the first refusal, and ok then keeps the row loop from running.
    bool ok = map && EGifPutScreenDesc(gif, image.width, image.height, image.colorBits, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width, image.height, image.interlace, nullptr) == GIF_OK;
    // giflib may mask the pixels of a line in place: hand it a copy, one
    // row at a time in the order given (stored order).
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.width));
    for (int y = 0; ok && y < image.height; ++y) {
        const uint8_t *row = image.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        std::copy(row, row + image.width, line.begin());
        ok = EGifPutLine(gif, line.data(), image.width) == GIF_OK;
    }
    // giflib made its own copy of the palette for the screen descriptor, so this one is still ours
    // to free.
    if (map) GifFreeMapObject(map);
    // Closing also writes the trailer and releases the handle, so it runs after a failure too and
    // its result counts towards success.
    const int closed = EGifCloseFile(gif, &err);
    if (!ok || closed != GIF_OK) throw std::runtime_error("giflib could not write the image: " + std::to_string(err));
    return sink.data;
}

// Decodes every image but keeps the first; on failure *out is left untouched.
bool GiflibReadGif(const Bytes &file, GifImage *out) {
    std::vector<GifImage> all;
    if (!GiflibReadAllGif(file, &all) || all.empty()) return false;
    *out = std::move(all[0]);
    return true;
}

bool GiflibReadAllGif(const Bytes &file, std::vector<GifImage> *all) {
    Source src{&file};
    int err = 0;
    GifFileType *gif = DGifOpen(&src, &ReadFromSource, &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1;
    all->assign(ok ? static_cast<std::size_t>(gif->ImageCount) : 0, GifImage{});
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        GifImage *out = &(*all)[static_cast<std::size_t>(i)];
        const SavedImage &img = gif->SavedImages[i];
        const int w = img.ImageDesc.Width, h = img.ImageDesc.Height;
        // An image's local palette takes precedence over the global one.
        const ColorMapObject *map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        out->width = w;
        out->height = h;
        out->colorBits = map ? map->BitsPerPixel : 8;
        out->interlace = img.ImageDesc.Interlace;
        const std::size_t rowLen = static_cast<std::size_t>(w);
        // Already right for a plain image; an interlaced one has each row overwritten below.
        out->indices.assign(img.RasterBits, img.RasterBits + rowLen * static_cast<std::size_t>(h));
        // DGifSlurp puts an interlaced image's rows in their natural
        // places; put them back in the order the file stores them.
        if (out->interlace) {
            // With 5 rows, stored row 1 is filled from natural row 4.
            const std::vector<int> rows = InterlacedRows(h);
            for (std::size_t k = 0; k < rows.size(); ++k)
                std::copy(img.RasterBits + static_cast<std::size_t>(rows[k]) * rowLen,
                          img.RasterBits + (static_cast<std::size_t>(rows[k]) + 1) * rowLen,
                          out->indices.begin() + static_cast<std::ptrdiff_t>(k * rowLen));
        }
    }
    // Frees the saved images and palettes, so everything needed has to be copied out before this.
    DGifCloseFile(gif, &err);
    return ok;
}

// Walks the file with the cursor p, checking with have() before each read. A false return can
// leave *out partly filled.
bool ExtractLzw(const Bytes &f, GifLzw *out) {
    std::size_t p = 0;
    auto have = [&](std::size_t n) { return p + n <= f.size(); };
    auto skipSubBlocks = [&]() {
        for (;;) {
            if (!have(1)) return false;
            const std::size_t n = f[p++];
            if (n == 0) return true;
            if (!have(n)) return false;
            p += n;
        }
    };
    if (!have(13) || std::memcmp(f.data(), "GIF", 3) != 0) return false;
    const uint8_t screenFlags = f[10];
    p = 13;
    // The low three bits k mean 2^(k+1) colours of 3 bytes, so k = 7 skips 768 bytes. A palette
    // running past the end is caught by the next have().
    if (screenFlags & 0x80) p += 3u << ((screenFlags & 7) + 1);
    for (;;) {
        if (!have(1)) return false;
        const uint8_t kind = f[p++];
        if (kind == 0x21) {  // extension: label, then sub-blocks
            if (!have(1)) return false;
            ++p;
            if (!skipSubBlocks()) return false;
        } else if (kind == 0x2C) {  // image descriptor
            if (!have(9)) return false;
            const uint8_t flags = f[p + 8];
            p += 9;
            if (flags & 0x80) p += 3u << ((flags & 7) + 1);
            if (!have(1)) return false;
            out->minCodeSize = f[p++];
            out->stream.clear();
            for (;;) {
                if (!have(1)) return false;
                const std::size_t n = f[p++];
                // The zero-length block ends the image; whatever follows in the file isn't
                // examined.
                if (n == 0) return true;
                if (!have(n)) return false;
                out->stream.insert(out->stream.end(), f.begin() + static_cast<std::ptrdiff_t>(p),
                                   f.begin() + static_cast<std::ptrdiff_t>(p + n));
                p += n;
            }
        } else {
            return false;  // the trailer (0x3B) before any image, or junk
        }
    }
}

// minCodeSize is written as given, independently of colorBits, and the stream isn't checked
// against the dimensions.
Bytes WrapGif(int width, int height, int colorBits, int minCodeSize, const Bytes &lzwStream) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, width);
    Put16(b, height);
    const int bits = std::min(std::max(colorBits, 1), 8);
    // Global palette flag, colour resolution and palette size, both stored less one: 4 bits give
    // 0xB3. The clamp above keeps each within its three-bit field.
    b.push_back(static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
    b.push_back(0);  // background colour
    b.push_back(0);  // aspect ratio
    PutGreyPalette(b, bits);
    b.push_back(0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, width);
    Put16(b, height);
    b.push_back(0);  // no local palette, not interlaced
    b.push_back(static_cast<uint8_t>(minCodeSize));
    // 600 bytes become blocks of 255, 255 and 90. An empty stream adds none, leaving just the
    // terminator.
    for (std::size_t p = 0; p < lzwStream.size(); p += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzwStream.size() - p);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), lzwStream.begin() + static_cast<std::ptrdiff_t>(p),
                 lzwStream.begin() + static_cast<std::ptrdiff_t>(p + n));
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

}  // namespace rivurov_test
