// The peers driven through their public calls: rivurov, libtiff, giflib.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_common.h"
#ifdef RIVUROV_BENCH_GIFLIB
#include <gif_lib.h>

#include "memgif.h"
#endif

namespace rivurov_bench {

using LendFn = int32_t(RIVUROV_CALL *)(KelLzwRecord *, uint32_t, uint8_t *);

namespace {

// Lend the next output window, at most `window` bytes, at dst + got.
void LendOutput(KelLzwRecord &rec, uint8_t *dst, std::size_t cap, std::size_t got, LendFn lend,
                std::size_t window = kPiece) {
    // The window is cut to the room left: with 100,000 bytes of room, the first is 65,535 long and
    // the next 34,465. got must not exceed cap, or the subtraction wraps.
    const std::size_t k = std::min(cap - got, window);
    lend(&rec, static_cast<uint32_t>(k), dst + got);
}

void NextPiece(KelLzwRecord &rec, const uint8_t *src, std::size_t n, std::size_t &pos) {
    // Pieces are capped so that the count fits the 16-bit inLeft: 150,000 bytes go in as 65,535,
    // 65,535 and 18,930.
    const std::size_t k = std::min(n - pos, kPiece);
    // The record points straight into src, so call this only once the previous piece is used up.
    // pos counts bytes lent, not bytes decoded or encoded.
    rec.inStart = src + pos;
    rec.inNext = rec.inStart;
    rec.inEnd = rec.inStart + k;
    rec.inLeft = static_cast<uint16_t>(k);
    pos += k;
}

}  // namespace

RivDecoder::RivDecoder(const DataSet &d, std::size_t window) : window_(std::min(window, kPiece)) {
    ok_ = KelLzwDecodeInit(&rec_, static_cast<uint8_t>(d.mode)) == LZW_OK;
    if (!ok_) return;
    if (d.mode == LZW_MODE_TIFF_PREDICTOR) {
        KelLzwDecodeSetBitsPerSample(&rec_, d.image.bitsPerSample);
        KelLzwDecodeSetSamplesPerPixel(&rec_, d.image.samplesPerPixel);
        // The row length has no setter call here and is written into the record directly, after
        // the init.
        rec_.rowPixels = d.rowPixels;
    } else if (d.mode == LZW_MODE_GIF) {
        // A refused depth clears ok_ although the init has already succeeded; the destructor still
        // releases the record.
        ok_ = KelLzwDecodeSetBitsPerSample(&rec_, d.image.bitsPerSample) == LZW_OK;
        rec_.rowPixels = d.rowPixels;
    }
}

RivDecoder::~RivDecoder() {
    // Tests the pointer and not ok_, because a record can hold its tables after a later setup step
    // failed. rec_ starts zeroed, so prefix is null until the init sets it.
    if (rec_.prefix != nullptr) KelLzwDecodeDone(&rec_);
}

long RivDecoder::Decode(const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwRecord &rec = rec_;
    // Restarts the record for a new stream without allocating again, so it must run before any
    // input or output is lent.
    KelLzwDecodeInitNoMalloc(&rec);
    std::size_t pos = std::min(n, kPiece);
    KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(pos), src);
    std::size_t got = 0;
    LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData, window_);
    int32_t res;
    for (;;) {
        res = KelLzwDecode(&rec);
        // A full window is added to `got` before the next one is lent, because lending replaces
        // the pointers the count is taken from.
        if (res == LZW_OUTPUT_FULL) {
            // A reset window was filled whole; during a wind-down the last
            // one may come back partly filled.
            got += static_cast<std::size_t>(rec.outNext == rec.outStart ? rec.outEnd - rec.outStart
                                                                        : rec.outNext - rec.outStart);
            // The decoder still wants room and there is none. Output that fits dst exactly can end
            // here too if the window is reported full before the end code is met, so callers
            // should leave some slack.
            if (got == cap) return -1;
            LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData, window_);
            continue;
        }
        if (res == LZW_NEED_INPUT && pos < n) {
            NextPiece(rec, src, n, pos);
            continue;
        }
        // Reached on the end of the stream, on an error, or when input is wanted and all of it has
        // been lent.
        break;
    }
    // Adds the last, partly filled window; the full ones were counted in the loop.
    got += static_cast<std::size_t>(rec.outNext - rec.outStart);
    if (res == LZW_NEED_INPUT) {
        // The stream ended without its end code: take what is still staged.
        for (;;) {
            if (got == cap) return -1;
            // The previous window is already counted, so the flush needs a fresh one, or its bytes
            // would be counted twice.
            LendOutput(rec, dst, cap, got, KelLzwDecodeInitOutputData, window_);
            const int32_t f = KelLzwDecodeFlush(&rec);
            // A full flush counts the whole window and goes round again; otherwise only the part
            // up to outNext was written, and the flush is over.
            got += static_cast<std::size_t>((f == LZW_OUTPUT_FULL ? rec.outEnd : rec.outNext) - rec.outStart);
            if (f != LZW_OUTPUT_FULL) break;
        }
    }
    return res == LZW_ERR_CODE ? -1 : static_cast<long>(got);
}

long RivEncode(const DataSet &d, const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) {
    KelLzwRecord rec;
    if (KelLzwEncodeInit(&rec, static_cast<uint8_t>(d.mode)) != LZW_OK) return -1;
    if (d.mode == LZW_MODE_GIF) {
        if (KelLzwEncodeSetBitsPerSample(&rec, d.image.bitsPerSample) != LZW_OK) {
            // The init has succeeded by now, so the record must be released before leaving.
            KelLzwEncodeDone(&rec);
            return -1;
        }
        rec.rowPixels = d.rowPixels;
    }
    std::size_t pos = std::min(n, kPiece);
    KelLzwEncodeInitInputData(&rec, static_cast<uint32_t>(pos), src);
    std::size_t got = 0;
    LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
    for (;;) {
        const int32_t res = KelLzwEncode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            got += static_cast<std::size_t>(rec.outEnd - rec.outStart);
            // Leaves the loop instead of returning, so that the check at the top of the closing
            // loop releases the record and reports -1.
            if (got == cap) break;
            LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
            continue;
        }
        // Any result other than a full window means the piece is used up, so the next one is lent
        // until none remain.
        if (pos < n) {
            NextPiece(rec, src, n, pos);
            continue;
        }
        break;
    }
    for (;;) {
        if (got == cap) {
            KelLzwDecodeDone(&rec);  // no room to end the stream: release the block
            return -1;
        }
        // Ending the stream can itself fill the window. Done is then called again with a new one
        // until it stops asking for room.
        const int32_t res = KelLzwEncodeDone(&rec);
        if (res != LZW_OUTPUT_FULL) break;
        got += static_cast<std::size_t>(rec.outEnd - rec.outStart);
        LendOutput(rec, dst, cap, got, KelLzwEncodeInitOutputData);
    }
    // The final bytes are written by KelLzwEncodeDone, so the last window can be measured only
    // after it.
    got += static_cast<std::size_t>(rec.outNext - rec.outStart);
    return static_cast<long>(got);
}

// ---------------------------------------------------------------------------
// libtiff.

std::size_t LibtiffWriteFile(const StripImage &im, uint16_t compression, uint8_t *data, std::size_t n) {
    rivurov_test::MemTiff f;
    TIFF *t = f.Open("w");
    if (t == nullptr) return 0;
    // libtiff needs the layout and compression tags before any strip data is written.
    WriteStripTags(t, im, compression);
    const tmsize_t w = TIFFWriteEncodedStrip(t, 0, data, static_cast<tmsize_t>(n));
    // Closing writes the directory, so the file size is read only afterwards. It also runs when
    // the strip write failed, to release the handle.
    TIFFClose(t);
    return w < 0 ? 0 : f.Data().size();
}

// ---------------------------------------------------------------------------
// giflib.

#ifdef RIVUROV_BENCH_GIFLIB
namespace {

// A read position over memory it does not own, passed to giflib as user data. pos never passes n.
struct GifSource {
    const uint8_t *p;
    std::size_t n, pos;
};

int GifReadMem(GifFileType *g, GifByteType *buf, int len) {
    auto *s = static_cast<GifSource *>(g->UserData);
    // At the end of the data fewer bytes than asked are returned, which giflib takes as a failed
    // read.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(len < 0 ? 0 : len), s->n - s->pos);
    std::memcpy(buf, s->p + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}

struct GifSink {
    uint8_t *p;
    std::size_t cap, pos;
};

int GifWriteMem(GifFileType *g, const GifByteType *buf, int len) {
    auto *s = static_cast<GifSink *>(g->UserData);
    // A write that does not fit is refused whole, so pos never passes cap; the returned 0 tells
    // giflib that it failed.
    if (len < 0 || s->pos + static_cast<std::size_t>(len) > s->cap) return 0;
    std::memcpy(s->p + s->pos, buf, static_cast<std::size_t>(len));
    s->pos += static_cast<std::size_t>(len);
    return len;
}

}  // namespace

long GiflibDecode(const Bytes &file, uint8_t *dst, std::size_t cap) {
    GifSource src{file.data(), file.size(), 0};
    int err = 0;
    GifFileType *g = DGifOpen(&src, GifReadMem, &err);
    if (g == nullptr) return -1;
    // Stays -1 until all rows have arrived, so the breaks below can all fall through to the one
    // close call.
    long got = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) break;
        // An extension has to be read through to its last sub-block, marked by a null pointer,
        // before the next record type can be asked for.
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) break;
            bool ok = true;
            while (ok && ext != nullptr) ok = DGifGetExtensionNext(g, &ext) != GIF_ERROR;
            if (!ok) break;
            continue;
        }
        // A terminator before any image ends here, with -1 as the result.
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) == GIF_ERROR) break;
        const std::size_t w = static_cast<std::size_t>(g->Image.Width), h = static_cast<std::size_t>(g->Image.Height);
        // Checked before any row is written, since the rows go straight into dst.
        if (w * h > cap) break;
        std::size_t y = 0;
        while (y < h && DGifGetLine(g, dst + y * w, static_cast<int>(w)) == GIF_OK) ++y;
        if (y == h) got = static_cast<long>(w * h);
        break;
    }
    DGifCloseFile(g, &err);
    return got;
}

long GiflibEncode(const DataSet &d, uint8_t *pixels, const void *colorMap, uint8_t *dst, std::size_t cap) {
    const auto *map = static_cast<const ColorMapObject *>(colorMap);
    GifSink sink{dst, cap, 0};
    int err = 0;
    GifFileType *g = EGifOpen(&sink, GifWriteMem, &err);
    if (g == nullptr) return -1;
    const int w = static_cast<int>(d.image.width), h = static_cast<int>(d.image.height);
    // giflib expects the screen, then the image, then the rows. The image has no colour map of its
    // own, so it uses the global `map`.
    bool ok = EGifPutScreenDesc(g, w, h, d.image.bitsPerSample, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(g, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w) == GIF_OK;
    // Closing writes the trailer and frees the handle, so it runs after a failure too, and the
    // size counts only if it succeeds.
    const bool closed = EGifCloseFile(g, &err) == GIF_OK;
    return ok && closed ? static_cast<long>(sink.pos) : -1;
}

void *GiflibGreyMap(uint32_t bits) {
    const int n = 1 << bits;
    std::vector<GifColorType> colours(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Spreads the entries evenly from black to white: 2 bits give 0, 85, 170 and 255. `bits`
        // must be at least 1, or the divisor is 0.
        const auto v = static_cast<GifByteType>(i * 255 / (n - 1));
        colours[static_cast<std::size_t>(i)] = GifColorType{v, v, v};
    }
    // giflib copies the colours into the new map, so the local vector may go. The caller releases
    // the map with GiflibFreeMap.
    return GifMakeMapObject(n, colours.data());
}

void GiflibFreeMap(void *map) { GifFreeMapObject(static_cast<ColorMapObject *>(map)); }

bool GiflibReadsBack(const DataSet &d, const Bytes &stream) {
    const Bytes file = rivurov_test::WrapGif(static_cast<int>(d.image.width), static_cast<int>(d.image.height),
                                             d.image.bitsPerSample, std::max<int>(2, d.image.bitsPerSample), stream);
    Bytes out(d.pixels.size() + 1);
    // The count is compared first, so the pixels are compared only when the full number was
    // decoded.
    return GiflibDecode(file, out.data(), out.size()) == static_cast<long>(d.pixels.size()) &&
           std::equal(d.pixels.begin(), d.pixels.end(), out.begin());
}
#endif

}  // namespace rivurov_bench
