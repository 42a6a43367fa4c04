/*
 * Backs libtiff's client I/O with a byte vector, so that strips can be written to and read from a
 * TIFF file that exists only in memory. Opening passes the object itself as the client handle, and
 * the static callbacks turn that handle back into the object to share its bytes, position and
 * read-only flag. The writing helpers open, set tags, store strip 0, close and only then copy the
 * bytes out; the reading helpers start from a copy of such a file. Failures in the helpers surface
 * as exceptions.
 */
#include "memtiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rivurov_test {
namespace {

MemTiff *Self(thandle_t h) { return static_cast<MemTiff *>(h); }

// Closes the handle when a helper leaves early by an exception. It must be declared after the
// MemTiff it refers to: it is then destroyed first, while the callbacks still have a live object
// to work on.
struct Closer {
    TIFF *t;
    ~Closer() {
        if (t) TIFFClose(t);
    }
};

void Set(TIFF *t, uint32_t tag, uint32_t v) {
    if (TIFFSetField(t, tag, v) != 1) throw std::runtime_error("TIFFSetField failed for tag " + std::to_string(tag));
}

}  // namespace

void WriteStripTags(TIFF *t, const StripImage &im, uint16_t compression) {
    Set(t, TIFFTAG_IMAGEWIDTH, im.width);
    Set(t, TIFFTAG_IMAGELENGTH, im.height);
    Set(t, TIFFTAG_BITSPERSAMPLE, im.bitsPerSample);
    Set(t, TIFFTAG_SAMPLESPERPIXEL, im.samplesPerPixel);
    Set(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Set(t, TIFFTAG_PHOTOMETRIC, im.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (im.samplesPerPixel == 4) {
        // RGB accounts for three samples, so the fourth has to be declared as an extra one, here
        // alpha that is not premultiplied.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        if (TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) != 1) throw std::runtime_error("ExtraSamples refused");
    }
    Set(t, TIFFTAG_COMPRESSION, compression);
    // Predictor belongs to the codec, so libtiff knows the tag only once Compression has been set
    // to LZW.
    if (compression == COMPRESSION_LZW) Set(t, TIFFTAG_PREDICTOR, im.predictor);
    // One strip spans all rows, which is why the helpers only ever touch strip 0.
    Set(t, TIFFTAG_ROWSPERSTRIP, im.height);
}

void QuietLibtiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

TIFF *MemTiff::Open(const char *mode) {
    QuietLibtiff();
    pos_ = 0;
    readOnly_ = std::strchr(mode, 'w') == nullptr && std::strchr(mode, 'a') == nullptr;
    if (!readOnly_) data_.clear();
    return TIFFClientOpen("memory", mode, static_cast<thandle_t>(this), &MemTiff::Read, &MemTiff::Write,
                          &MemTiff::Seek, &MemTiff::Close, &MemTiff::Size, &MemTiff::Map, &MemTiff::Unmap);
}

tmsize_t MemTiff::Read(thandle_t h, void *buf, tmsize_t n) {
    MemTiff *m = Self(h);
    // The position may lie past the end after a seek; returning here also keeps the subtraction
    // below from wrapping. With 10 bytes, position 8 and n = 5, the read gives 2.
    if (n <= 0 || m->pos_ >= m->data_.size()) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->data_.size() - m->pos_);
    std::memcpy(buf, m->data_.data() + m->pos_, k);
    m->pos_ += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t MemTiff::Write(thandle_t h, void *buf, tmsize_t n) {
    MemTiff *m = Self(h);
    if (m->readOnly_ || n < 0) return -1;
    const std::size_t k = static_cast<std::size_t>(n);
    // Grows but never shrinks, so rewriting earlier bytes keeps the tail. After a seek beyond the
    // end the gap becomes zeros: size 8, position 12 and 4 bytes give size 16, with bytes 8 to 11
    // zero.
    if (m->data_.size() < m->pos_ + k) m->data_.resize(m->pos_ + k);
    std::memcpy(m->data_.data() + m->pos_, buf, k);
    m->pos_ += k;
    return n;
}

toff_t MemTiff::Seek(thandle_t h, toff_t off, int whence) {
    MemTiff *m = Self(h);
    // Stays 0 for SEEK_SET, making the offset absolute.
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos_;
    if (whence == SEEK_END) base = m->data_.size();
    // Offsets are unsigned here; a "negative" one wraps around, as in the
    // signed arithmetic of the stdio call it stands for.
    m->pos_ = base + off;
    return m->pos_;
}

// The vector belongs to the MemTiff, so there is nothing to release.
int MemTiff::Close(thandle_t) { return 0; }

toff_t MemTiff::Size(thandle_t h) { return Self(h)->data_.size(); }

int MemTiff::Map(thandle_t h, void **base, toff_t *size) {
    MemTiff *m = Self(h);
    if (!m->readOnly_) return 0;  // the vector may still grow
    *base = m->data_.data();
    *size = m->data_.size();
    return 1;
}

void MemTiff::Unmap(thandle_t, void *, toff_t) {}

std::vector<uint8_t> TiffWithRawStrip(const StripImage &im, const std::vector<uint8_t> &lzw) {
    MemTiff f;
    Closer c{f.Open("w")};
    if (!c.t) throw std::runtime_error("TIFFClientOpen for writing failed");
    WriteStripTags(c.t, im, COMPRESSION_LZW);
    if (TIFFWriteRawStrip(c.t, 0, const_cast<uint8_t *>(lzw.data()), static_cast<tmsize_t>(lzw.size())) !=
        static_cast<tmsize_t>(lzw.size()))
        throw std::runtime_error("TIFFWriteRawStrip failed");
    // Closing writes the pending directory through Write, so it must come before Data() is copied.
    // Nulling the handle afterwards stops Closer from closing it twice.
    TIFFClose(c.t);
    c.t = nullptr;
    return f.Data();
}

std::vector<uint8_t> TiffWithEncodedStrip(const StripImage &im, const std::vector<uint8_t> &data) {
    MemTiff f;
    Closer c{f.Open("w")};
    if (!c.t) throw std::runtime_error("TIFFClientOpen for writing failed");
    WriteStripTags(c.t, im, COMPRESSION_LZW);
    // libtiff may apply the predictor in place: give it a copy.
    std::vector<uint8_t> copy = data;
    if (TIFFWriteEncodedStrip(c.t, 0, copy.data(), static_cast<tmsize_t>(copy.size())) < 0)
        throw std::runtime_error("TIFFWriteEncodedStrip failed");
    TIFFClose(c.t);
    c.t = nullptr;
    return f.Data();
}

std::vector<uint8_t> ReadEncodedStrip(const std::vector<uint8_t> &file) {
    MemTiff f(file);
    Closer c{f.Open("r")};
    if (!c.t) throw std::runtime_error("TIFFClientOpen for reading failed");
    std::vector<uint8_t> out(static_cast<std::size_t>(TIFFStripSize(c.t)));
    const tmsize_t n = TIFFReadEncodedStrip(c.t, 0, out.data(), static_cast<tmsize_t>(out.size()));
    if (n < 0) throw std::runtime_error("TIFFReadEncodedStrip failed");
    // Keeps just the bytes actually decoded.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<uint8_t> ReadRawStrip(const std::vector<uint8_t> &file) {
    MemTiff f(file);
    Closer c{f.Open("r")};
    if (!c.t) throw std::runtime_error("TIFFClientOpen for reading failed");
    // Receives a pointer to libtiff's own array: valid while the file is open, and not ours to
    // free.
    uint64_t *counts = nullptr;
    if (TIFFGetField(c.t, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || !counts)
        throw std::runtime_error("no StripByteCounts");
    std::vector<uint8_t> raw(static_cast<std::size_t>(counts[0]));
    const tmsize_t n = TIFFReadRawStrip(c.t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    if (n != static_cast<tmsize_t>(raw.size())) throw std::runtime_error("TIFFReadRawStrip failed");
    return raw;
}

}  // namespace rivurov_test
