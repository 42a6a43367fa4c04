// Shared by the benchmark's data sets and its drivers: what one vector is,
// and how each peer codes it through its public calls.
#ifndef RIVUROV_BENCH_COMMON_H
#define RIVUROV_BENCH_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memtiff.h"
#include "rivurov.h"

namespace rivurov_bench {

constexpr std::size_t kPiece = 65535;  // input piece and output window
constexpr std::size_t kSlack = 65536;  // room past the expected output

using Bytes = std::vector<uint8_t>;
using rivurov_test::StripImage;

// The target classes of the comparison.
extern const char *const kClasses[8];  // photo screenshot lineart text bilevel palette noise uniform

// One vector: a stream and what decoding it delivers, in the layout both
// peers are given.
struct DataSet {
    std::string name;
    std::string cls;        // one of kClasses
    int mode = 2;           // 1 GIF order, 2 TIFF order, 3 with the predictor undone
    StripImage image;       // width, height, bits per sample, samples, predictor (modes 2, 3)
    uint16_t rowPixels = 0; // written into the record (mode 1 packed depths, mode 3)
    bool synthetic = false;
    Bytes lzw;              // the bare code stream
    Bytes plain;            // rivurov's decoded output (mode 1 below 8 bits: packed rows)
    Bytes raw;              // the bytes encoding takes: plain, or in mode 3 the differenced bytes
    Bytes pixels;           // mode 1: one byte per pixel, giflib's view of `plain`
    Bytes peerFile;         // the TIFF (modes 2, 3) or GIF (mode 1) file holding `lzw`

    uint32_t Bits() const { return image.bitsPerSample; }
    double Ratio() const { return lzw.empty() ? 0.0 : static_cast<double>(plain.size()) / static_cast<double>(lzw.size()); }
};

// Every data set of the run: the corpus vectors of the target classes when
// the corpus is there (corpusDir empty or without a manifest: none), and
// generated vectors of the classes the corpus lacks for a mode and depth.
// `note` says where the vectors came from.
std::vector<DataSet> LoadDataSets(const std::string &corpusDir, bool withGif, std::string *note);

// Decoded size of a one-strip TIFF layout, rows padded to bytes.
inline std::size_t StripBytes(const StripImage &im) { return im.StripBytes(); }

// Packed rows of `bits`-bit pixels (1, 2, 4), every row starting a byte,
// first pixel in the top bits; and the way back.
Bytes PackRows(const Bytes &pixels, uint32_t width, uint32_t height, uint32_t bits);
Bytes UnpackRows(const Bytes &packed, uint32_t width, uint32_t height, uint32_t bits);

// ---------------------------------------------------------------------------
// rivurov through its public calls. Input pieces and output windows are at
// most 65,535 bytes, as the calls' 16-bit counts require.

// A decode context set up for a data set's layout, restarted with
// KelLzwDecodeInitNoMalloc for every stream.
class RivDecoder {
public:
    // `window`: the size of each output window lent (at most kPiece).
    explicit RivDecoder(const DataSet &d, std::size_t window = kPiece);
    ~RivDecoder();
    RivDecoder(const RivDecoder &) = delete;
    RivDecoder &operator=(const RivDecoder &) = delete;
    bool ok() const { return ok_; }
    // Decodes one stream into dst; the bytes written, or -1 on a damaged
    // stream or a destination that is too small.
    long Decode(const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap);

private:
    KelLzwRecord rec_{};
    std::size_t window_;
    bool ok_ = false;
};

// Encodes one whole stream (Init, work calls, Done) in the data set's mode
// and depth; the stream's size, or -1 when dst is too small.
long RivEncode(const DataSet &d, const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap);

// ---------------------------------------------------------------------------
// libtiff: a fresh in-memory file holding `data` as its one strip; the
// file's size, or 0 when libtiff refuses.
std::size_t LibtiffWriteFile(const StripImage &im, uint16_t compression, uint8_t *data, std::size_t n);

#ifdef RIVUROV_BENCH_GIFLIB
// giflib: the first image of a GIF file, row by row with DGifGetLine, one
// byte per pixel in stored order; the pixels written, or -1.
long GiflibDecode(const Bytes &file, uint8_t *dst, std::size_t cap);
// A GIF file of one image from pixels of one byte each, row by row with
// EGifPutLine into dst; the file's size, or -1. giflib masks the pixels in
// place (they are below the palette size already, so they stay).
long GiflibEncode(const DataSet &d, uint8_t *pixels, const void *colorMap, uint8_t *dst, std::size_t cap);
// A grey palette of 2^bits entries for GiflibEncode, and its release.
void *GiflibGreyMap(uint32_t bits);
void GiflibFreeMap(void *map);
// The stream, framed as a GIF, decodes through giflib to the pixels.
bool GiflibReadsBack(const DataSet &d, const Bytes &stream);
#endif

// One corpus vector by name, as LoadDataSets would load it.
bool LoadCorpusVectorByName(const std::string &dir, const std::string &name, DataSet *out);

}  // namespace rivurov_bench

#endif
