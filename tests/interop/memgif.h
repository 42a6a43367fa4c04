// In-memory GIF files for talking to giflib through its public calls only
// (EGifOpen and DGifOpen over byte vectors), and a small parser and writer
// of our own for the frame around a GIF image's LZW data.
//
// Pixel order. GifImage::indices holds one palette index per pixel in the
// order the pixels are stored in the file's LZW data: for an interlaced
// image the rows come pass by pass (rows 0, 8, 16, ..., then 4, 12, ...,
// then 2, 6, ..., then 1, 3, ...), exactly as a decoder of the LZW data
// delivers them. GiflibWriteGif writes the rows in that order and
// GiflibReadGif returns them in that order, so the two are inverses.
// InterlacedRows gives the natural row behind each stored row.
#ifndef RIVUROV_TEST_MEMGIF_H
#define RIVUROV_TEST_MEMGIF_H

#include <cstdint>
#include <vector>

namespace rivurov_test {

using Bytes = std::vector<uint8_t>;

struct GifImage {
    int width = 0, height = 0;
    int colorBits = 8;  // palette of 2^colorBits colours (1 to 8)
    bool interlace = false;
    std::vector<uint8_t> indices;  // width * height, in stored order
};

// giflib encodes the image (one frame, global palette of 2^colorBits grey
// levels, GIF89a). Throws std::runtime_error when giflib refuses.
Bytes GiflibWriteGif(const GifImage &image);

struct GifLzw {
    int minCodeSize = 0;
    Bytes stream;  // the first image's data sub-blocks joined
};

// Our own parser: the first image of a GIF file, its LZW minimum code size
// and its data sub-blocks joined. False when the file is malformed or has
// no image.
bool ExtractLzw(const Bytes &gifFile, GifLzw *out);

// A GIF89a file around an LZW stream: header, screen descriptor with a
// global palette of 2^colorBits grey levels, image descriptor (not
// interlaced), the minimum code size, the stream in sub-blocks of at most
// 255 bytes, the block terminator and the trailer.
Bytes WrapGif(int width, int height, int colorBits, int minCodeSize, const Bytes &lzwStream);

// giflib's DGifSlurp reads the file; the first image's indices come back
// one byte per pixel in stored order (see above). False when giflib
// refuses the file.
bool GiflibReadGif(const Bytes &file, GifImage *out);

// The same for every image of the file, in file order.
bool GiflibReadAllGif(const Bytes &file, std::vector<GifImage> *out);

// For an interlaced image of `height` rows: element i is the natural row
// that the i-th stored row holds.
std::vector<int> InterlacedRows(int height);

}  // namespace rivurov_test

#endif
