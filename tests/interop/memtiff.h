// An in-memory TIFF file for talking to libtiff through its public calls
// only: TIFFClientOpen over a byte vector, and a few one-strip helpers.
#ifndef RIVUROV_TEST_MEMTIFF_H
#define RIVUROV_TEST_MEMTIFF_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rivurov_test {

// A TIFF file held in a std::vector. Open() hands libtiff read, write,
// seek, size, close and map procedures over it; the file stays here after
// TIFFClose. Not copyable while a TIFF* is open on it.
class MemTiff {
public:
    MemTiff() = default;
    explicit MemTiff(std::vector<uint8_t> file) : data_(std::move(file)) {}
    MemTiff(const MemTiff &) = delete;
    MemTiff &operator=(const MemTiff &) = delete;

    // mode "r" or "w", as for TIFFOpen. Returns null when libtiff refuses.
    TIFF *Open(const char *mode);
    const std::vector<uint8_t> &Data() const { return data_; }

private:
    static tmsize_t Read(thandle_t h, void *buf, tmsize_t n);
    static tmsize_t Write(thandle_t h, void *buf, tmsize_t n);
    static toff_t Seek(thandle_t h, toff_t off, int whence);
    static int Close(thandle_t h);
    static toff_t Size(thandle_t h);
    static int Map(thandle_t h, void **base, toff_t *size);
    static void Unmap(thandle_t h, void *base, toff_t size);

    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
    bool readOnly_ = true;
};

// Silence libtiff's global warning and error handlers (idempotent).
void QuietLibtiff();

// The layout of a one-strip contiguous image.
struct StripImage {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t predictor = 1;  // 1 none, 2 horizontal differencing
    std::size_t StripBytes() const {
        return (static_cast<std::size_t>(width) * bitsPerSample * samplesPerPixel + 7) / 8 * height;
    }
};

// The tags of a one-strip contiguous image (gray, RGB or RGBA), with the
// given compression and, for LZW, the image's predictor.
void WriteStripTags(TIFF *t, const StripImage &im, uint16_t compression);

// A TIFF file whose one LZW strip is `lzw`, written as is.
std::vector<uint8_t> TiffWithRawStrip(const StripImage &im, const std::vector<uint8_t> &lzw);
// A TIFF file whose one strip libtiff compresses with LZW from `data`.
std::vector<uint8_t> TiffWithEncodedStrip(const StripImage &im, const std::vector<uint8_t> &data);
// Strip 0 as libtiff decodes it (predictor undone), or as stored.
std::vector<uint8_t> ReadEncodedStrip(const std::vector<uint8_t> &file);
std::vector<uint8_t> ReadRawStrip(const std::vector<uint8_t> &file);

}  // namespace rivurov_test

#endif
