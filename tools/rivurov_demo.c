/*
 * rivurov-demo: encode a generated image as one TIFF-order LZW strip, decode
 * it back (plain, and with the horizontal-differencing predictor undone from
 * a differenced copy), and print the sizes, the ratio and the check. Then
 * the same in GIF order: the image's bytes as 8-bit pixels, and a 16-colour
 * version of it packed two pixels a byte, every row starting in a new byte.
 *
 *   rivurov-demo [width height samples]     default: 640 480 3
 *
 * It drives the library the way an imaging program does: input lent in
 * pieces, output taken from a small buffer after every LZW_OUTPUT_FULL.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rivurov.h"

enum { kPiece = 16384, kOutBuf = 4096 };

typedef struct {
    uint8_t *data;
    size_t size, cap;
} Buffer;

static int append(Buffer *b, const uint8_t *p, size_t n) {
    if (b->size + n > b->cap) {
        size_t cap = b->cap ? b->cap * 2 : 65536;
        while (cap < b->size + n) cap *= 2;
        uint8_t *q = (uint8_t *)realloc(b->data, cap);
        if (!q) return -1;
        b->data = q;
        b->cap = cap;
    }
    memcpy(b->data + b->size, p, n);
    b->size += n;
    return 0;
}

static void lend_input(KelLzwRecord *rec, const uint8_t *p, size_t n) {
    rec->inStart = p;
    rec->inNext = p;
    rec->inEnd = p + n;
    rec->inLeft = (uint16_t)n;
}

static size_t next_piece(size_t pos, size_t total) {
    return total - pos < kPiece ? total - pos : kPiece;
}

/* Encode `n` bytes into `out`: TIFF order, or GIF order (mode 1) with
   `bits` per pixel, packed rows of `width` pixels below 8 bits. Returns 0 on
   success. */
static int encode_as(const uint8_t *src, size_t n, uint8_t mode, uint32_t bits, uint16_t width, Buffer *out) {
    KelLzwRecord rec;
    uint8_t buf[kOutBuf];
    size_t pos = next_piece(0, n);
    int32_t res;

    if (KelLzwEncodeInit(&rec, mode) != LZW_OK) return -1;
    if (mode == LZW_MODE_GIF) {
        if (KelLzwEncodeSetBitsPerSample(&rec, bits) != LZW_OK) return -1;
        rec.rowPixels = width;
    }
    KelLzwEncodeInitInputData(&rec, (uint32_t)pos, src);
    KelLzwEncodeInitOutputData(&rec, sizeof buf, buf);
    for (;;) {
        res = KelLzwEncode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            if (append(out, buf, sizeof buf)) return -1;
        } else if (pos < n) { /* LZW_NEED_INPUT: lend the next piece */
            size_t len = next_piece(pos, n);
            lend_input(&rec, src + pos, len);
            pos += len;
        } else {
            break;
        }
    }
    while ((res = KelLzwEncodeDone(&rec)) == LZW_OUTPUT_FULL)
        if (append(out, buf, sizeof buf)) return -1;
    return append(out, buf, (size_t)(rec.outNext - rec.outStart));
}

static int encode(const uint8_t *src, size_t n, Buffer *out) { return encode_as(src, n, LZW_MODE_TIFF, 8, 0, out); }

/* Decode a stream: mode 3 undoes the predictor for `samples` 8-bit samples
   a pixel; mode 1 takes `samples` as the bits per pixel, packing pixels
   below 8 bits into rows of `width`. */
static int decode(const uint8_t *src, size_t n, uint8_t mode, uint32_t samples, uint16_t width, Buffer *out) {
    KelLzwRecord rec;
    uint8_t buf[kOutBuf];
    size_t pos = next_piece(0, n);
    int32_t res;

    if (KelLzwDecodeInit(&rec, mode) != LZW_OK) return -1;
    if (mode == LZW_MODE_TIFF_PREDICTOR) {
        KelLzwDecodeSetBitsPerSample(&rec, 8);
        KelLzwDecodeSetSamplesPerPixel(&rec, samples);
        rec.rowPixels = width;
    } else if (mode == LZW_MODE_GIF) {
        KelLzwDecodeSetBitsPerSample(&rec, samples);
        rec.rowPixels = width;
    }
    KelLzwDecodeInitInputData(&rec, (uint32_t)pos, src);
    KelLzwDecodeInitOutputData(&rec, sizeof buf, buf);
    for (;;) {
        res = KelLzwDecode(&rec);
        if (res == LZW_OUTPUT_FULL) {
            /* Normally the whole buffer; a wind-down leaves it partly filled. */
            size_t got = rec.outNext == rec.outStart ? sizeof buf : (size_t)(rec.outNext - rec.outStart);
            if (append(out, buf, got)) break;
            KelLzwDecodeInitOutputData(&rec, sizeof buf, buf);
        } else if (res == LZW_NEED_INPUT && pos < n) {
            size_t len = next_piece(pos, n);
            lend_input(&rec, src + pos, len);
            pos += len;
        } else {
            break;
        }
    }
    if (append(out, buf, (size_t)(rec.outNext - rec.outStart))) res = LZW_ERR_CODE;
    if (res == LZW_NEED_INPUT) { /* stream ended without its end code */
        KelLzwDecodeInitOutputData(&rec, sizeof buf, buf);
        while (KelLzwDecodeFlush(&rec) == LZW_OUTPUT_FULL) {
            append(out, buf, sizeof buf);
        }
        append(out, buf, (size_t)(rec.outNext - rec.outStart));
    }
    KelLzwDecodeDone(&rec);
    return res == LZW_END_OF_DATA || res == LZW_NEED_INPUT ? 0 : -1;
}

int main(int argc, char **argv) {
    unsigned width = 640, height = 480, samples = 3;
    if (argc == 4) {
        width = (unsigned)strtoul(argv[1], NULL, 10);
        height = (unsigned)strtoul(argv[2], NULL, 10);
        samples = (unsigned)strtoul(argv[3], NULL, 10);
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [width height samples]\n", argv[0]);
        return 2;
    }
    if (width == 0 || width > 16383 || height == 0 || (samples != 1 && samples != 3 && samples != 4)) {
        fprintf(stderr, "width 1..16383, height > 0, samples 1, 3 or 4\n");
        return 2;
    }

    size_t n = (size_t)width * height * samples;
    uint8_t *image = (uint8_t *)malloc(n);
    uint8_t *diff = (uint8_t *)malloc(n);
    if (!image || !diff) return 1;
    /* A synthetic picture: flat bands, concentric rings and a gradient
       panel, the kind of content LZW is used for. */
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned s = 0; s < samples; ++s) {
                long dx = (long)x - (long)width / 2, dy = (long)y - (long)height / 2;
                unsigned ring = (unsigned)((dx * dx + dy * dy) / 1500);
                unsigned v;
                if (y < height / 4) v = (x / 64) * 40 + s * 30;           /* bands */
                else if (x < width / 2) v = (ring % 6) * 42 + s * 17;     /* rings */
                else v = (x + y) / 2 + s * 60;                            /* gradient */
                image[((size_t)y * width + x) * samples + s] = (uint8_t)v;
            }
    /* The same image horizontally differenced, as a TIFF writer with
       Predictor = 2 stores it. */
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t *row = image + (size_t)y * width * samples;
        uint8_t *drow = diff + (size_t)y * width * samples;
        for (size_t i = 0; i < (size_t)width * samples; ++i)
            drow[i] = (uint8_t)(row[i] - (i >= samples ? row[i - samples] : 0));
    }

    /* A 16-colour version for GIF order: the first sample of each pixel
       cut to 4 bits, two pixels a byte, the first in the high bits, every
       row starting in a new byte (the low half of an odd row's last byte
       0). */
    size_t rowBytes = (width + 1) / 2, n4 = rowBytes * height;
    uint8_t *image4 = (uint8_t *)calloc(n4, 1);
    if (!image4) return 1;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            unsigned v = image[((size_t)y * width + x) * samples] >> 4;
            image4[(size_t)y * rowBytes + x / 2] |= (uint8_t)(x % 2 ? v : v << 4);
        }

    Buffer plain = {0}, pred = {0}, back = {0}, undone = {0};
    Buffer gif8 = {0}, gif4 = {0}, back8 = {0}, back4 = {0};
    int ok = encode(image, n, &plain) == 0 && encode(diff, n, &pred) == 0 &&
             decode(plain.data, plain.size, LZW_MODE_TIFF, samples, (uint16_t)width, &back) == 0 &&
             decode(pred.data, pred.size, LZW_MODE_TIFF_PREDICTOR, samples, (uint16_t)width, &undone) == 0;
    int same = ok && back.size == n && memcmp(back.data, image, n) == 0;
    int sameUndone = ok && undone.size == n && memcmp(undone.data, image, n) == 0;
    int okGif = encode_as(image, n, LZW_MODE_GIF, 8, 0, &gif8) == 0 &&
                encode_as(image4, n4, LZW_MODE_GIF, 4, (uint16_t)width, &gif4) == 0 &&
                decode(gif8.data, gif8.size, LZW_MODE_GIF, 8, 0, &back8) == 0 &&
                decode(gif4.data, gif4.size, LZW_MODE_GIF, 4, (uint16_t)width, &back4) == 0;
    int same8 = okGif && back8.size == n && memcmp(back8.data, image, n) == 0;
    int same4 = okGif && back4.size == n4 && memcmp(back4.data, image4, n4) == 0;

    printf("image          %u x %u x %u = %zu bytes\n", width, height, samples, n);
    printf("LZW            %zu bytes, ratio %.2f:1\n", plain.size, plain.size ? (double)n / (double)plain.size : 0.0);
    printf("LZW+predictor  %zu bytes, ratio %.2f:1\n", pred.size, pred.size ? (double)n / (double)pred.size : 0.0);
    printf("check          decode %s, predictor decode %s\n", same ? "exact" : "MISMATCH",
           sameUndone ? "exact" : "MISMATCH");
    printf("GIF 8-bit      %zu bytes, ratio %.2f:1, decode %s\n", gif8.size,
           gif8.size ? (double)n / (double)gif8.size : 0.0, same8 ? "exact" : "MISMATCH");
    printf("GIF 4-bit      %u x %u packed = %zu bytes -> %zu bytes, ratio %.2f:1, decode %s\n", width, height, n4,
           gif4.size, gif4.size ? (double)n4 / (double)gif4.size : 0.0, same4 ? "exact" : "MISMATCH");

    free(image);
    free(image4);
    free(diff);
    free(plain.data);
    free(pred.data);
    free(back.data);
    free(undone.data);
    free(gif8.data);
    free(gif4.data);
    free(back8.data);
    free(back4.data);
    return same && sameUndone && same8 && same4 ? 0 : 1;
}
