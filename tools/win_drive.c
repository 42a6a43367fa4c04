/*
 * Drives a built rivurov.dll through every entry point, the way a Windows
 * program meets it: LoadLibrary, the 18 exports looked up once by name and
 * once by ordinal, and the whole drive run through each of the two tables
 * (on 32-bit Windows every call goes through a stdcall pointer: a mismatch
 * of the calling convention unbalances the stack within a few calls).
 *
 *   win_drive.exe path\to\rivurov.dll
 *
 * What it drives, in every mode and depth:
 *   - byte-exact vectors, encoded and decoded;
 *   - round trips of generated data through encoder and decoder with the
 *     input cut into pieces of 1, 2, 3 and random sizes, outputs of 1, 2, 3
 *     and random sizes, the record moved to another place between calls;
 *     mode 3 against a plain undo of the differencing, packed GIF-order
 *     rows against the data with the unused places of each row's last byte
 *     cleared;
 *   - bad input: seeded random streams through every cut, each call's
 *     result and pointers checked, guard bytes around every output buffer,
 *     a bounded number of calls; in GIF order the same bytes for every cut;
 *   - the refused calls (work calls after Done, buffers above 65,535
 *     bytes, unsupported depths and layouts) and the restarts;
 *   - on 32-bit, the stack pointer around hand-made calls: every export
 *     takes its own arguments off the stack (stdcall);
 *   - the table block from GlobalAlloc: its size, one per context, many
 *     contexts at once, and (32-bit) an Init made when the address space is
 *     used up, which must return LZW_ERR_NO_MEMORY.
 * Exit code 0 and a last line "win_drive: OK ..." when everything holds.
 */
#include <windows.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rivurov.h"

typedef int32_t(RIVUROV_CALL *InitFn)(KelLzwRecord *, uint8_t);
typedef int32_t(RIVUROV_CALL *RecFn)(KelLzwRecord *);
typedef int32_t(RIVUROV_CALL *U32Fn)(KelLzwRecord *, uint32_t);
typedef int32_t(RIVUROV_CALL *InDataFn)(KelLzwRecord *, uint32_t, const uint8_t *);
typedef int32_t(RIVUROV_CALL *OutDataFn)(KelLzwRecord *, uint32_t, uint8_t *);

/* The exports at ordinals 2 to 19. */
typedef struct Api {
    InitFn DecodeInit;             /* 2 */
    RecFn DecodeInitNoMalloc;      /* 3 */
    RecFn DecodeDone;              /* 4 */
    InDataFn DecodeInitInputData;  /* 5 */
    OutDataFn DecodeInitOutputData; /* 6 */
    RecFn DecodeFlush;             /* 7 */
    U32Fn DecodeSetBitsPerSample;  /* 8 */
    U32Fn DecodeSetSamplesPerPixel; /* 9 */
    RecFn Decode;                  /* 10 */
    RecFn EncodeFlush;             /* 11 */
    InitFn EncodeInit;             /* 12 */
    RecFn EncodeInitNoMalloc;      /* 13 */
    RecFn EncodeDone;              /* 14 */
    InDataFn EncodeInitInputData;  /* 15 */
    OutDataFn EncodeInitOutputData; /* 16 */
    U32Fn EncodeSetBitsPerSample;  /* 17 */
    U32Fn EncodeSetSamplesPerPixel; /* 18 */
    RecFn Encode;                  /* 19 */
} Api;

static const char *const kNames[18] = {
    "KelLzwDecodeInit",          "KelLzwDecodeInitNoMalloc",       "KelLzwDecodeDone",
    "KelLzwDecodeInitInputData", "KelLzwDecodeInitOutputData",     "KelLzwDecodeFlush",
    "KelLzwDecodeSetBitsPerSample", "KelLzwDecodeSetSamplesPerPixel", "KelLzwDecode",
    "KelLzwEncodeFlush",         "KelLzwEncodeInit",               "KelLzwEncodeInitNoMalloc",
    "KelLzwEncodeDone",          "KelLzwEncodeInitInputData",      "KelLzwEncodeInitOutputData",
    "KelLzwEncodeSetBitsPerSample", "KelLzwEncodeSetSamplesPerPixel", "KelLzwEncode",
};

static Api api; /* the table the drive runs through */
static long failures = 0;
static long checks = 0;
static const char *table_name = "";

#define CHECK(cond, ...)                                                   \
    do {                                                                   \
        ++checks;                                                          \
        if (!(cond)) {                                                     \
            if (failures < 40) {                                           \
                printf("win_drive: FAIL (%s, line %d): ", table_name, __LINE__); \
                printf(__VA_ARGS__);                                       \
                printf("\n");                                              \
            }                                                              \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* ------------------------------------------------------------ helpers */

typedef struct Buf {
    uint8_t *p;
    size_t n, cap;
} Buf;

static void BufPut(Buf *b, const uint8_t *p, size_t n) {
    if (b->n + n > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->n + n) cap *= 2;
        b->p = (uint8_t *)realloc(b->p, cap);
        if (!b->p) {
            printf("win_drive: FAIL: out of memory in the driver\n");
            exit(2);
        }
        b->cap = cap;
    }
    if (n) memcpy(b->p + b->n, p, n);
    b->n += n;
}

static void BufFree(Buf *b) {
    free(b->p);
    b->p = NULL;
    b->n = b->cap = 0;
}

static uint32_t rng_state = 1;
static uint32_t Rand(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

/* How pieces and output buffers are cut: 0 whole (65,535), 1, 2, 3 bytes,
   4 random 1..500, 5 random 1..65,535. */
static size_t CutSize(int kind) {
    switch (kind) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 1 + Rand() % 500;
    case 5: return 1 + Rand() % 65535;
    default: return 65535;
    }
}

/* The record lives in one of two places and moves before every call when
   asked, the old place scribbled over. */
typedef struct Holder {
    KelLzwRecord a, b;
    KelLzwRecord *cur;
    int move;
} Holder;

static KelLzwRecord *HolderInit(Holder *h, int move) {
    memset(&h->a, 0x3C, sizeof h->a);
    memset(&h->b, 0x3C, sizeof h->b);
    h->cur = &h->a;
    h->move = move;
    return h->cur;
}

static KelLzwRecord *HolderGet(Holder *h) {
    if (h->move) {
        KelLzwRecord *to = h->cur == &h->a ? &h->b : &h->a;
        memcpy(to, h->cur, sizeof *to);
        memset(h->cur, 0x5A, sizeof *h->cur);
        h->cur = to;
    }
    return h->cur;
}

/* An output buffer with guard bytes on both sides. */
#define GUARD 16
#define GUARD_FILL 0xA7
typedef struct Out {
    uint8_t *block;
    size_t n;
} Out;

static uint8_t *OutGive(Out *o, size_t n) {
    free(o->block);
    o->block = (uint8_t *)malloc(n + 2 * GUARD);
    if (!o->block) exit(2);
    memset(o->block, GUARD_FILL, n + 2 * GUARD);
    o->n = n;
    return o->block + GUARD;
}

static int OutGuardsIntact(const Out *o) {
    size_t i;
    for (i = 0; i < GUARD; ++i)
        if (o->block[i] != GUARD_FILL || o->block[GUARD + o->n + i] != GUARD_FILL) return 0;
    return 1;
}

/* -------------------------------------------------------- the drivers */

typedef struct Setup {
    uint8_t mode;
    uint32_t bits;     /* modes 1 and 3 */
    uint32_t samples;  /* mode 3 */
    uint16_t rowPixels;
} Setup;

/* How a decode ended. */
enum { END_DATA, END_ERR, END_FLUSHED, END_BROKEN };

/* Encodes data with the given cuts; returns the stream in *out. */
static void EncodeRun(const Setup *s, const uint8_t *data, size_t n, int inCut, int outCut, int move, Buf *out) {
    Holder h;
    Out ob = {NULL, 0};
    KelLzwRecord *r = HolderInit(&h, move);
    size_t pos, k, size;
    long calls = 0, limit = (long)(64 + 32 * n);
    int32_t res;

    out->n = 0;
    CHECK(api.EncodeInit(r, s->mode) == LZW_OK, "EncodeInit");
    if (s->mode == LZW_MODE_GIF) {
        CHECK(api.EncodeSetBitsPerSample(r, s->bits) == LZW_OK, "EncodeSetBitsPerSample %u", (unsigned)s->bits);
        r->rowPixels = s->rowPixels;
    }
    k = CutSize(inCut);
    if (k > n) k = n;
    api.EncodeInitInputData(r, (uint32_t)k, data);
    pos = k;
    size = CutSize(outCut);
    api.EncodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
    for (;;) {
        if (++calls > limit) {
            CHECK(0, "encoder does not finish");
            break;
        }
        r = HolderGet(&h);
        res = api.Encode(r);
        CHECK(OutGuardsIntact(&ob), "encoder wrote outside its output");
        if (res == LZW_OUTPUT_FULL) {
            CHECK(r->outNext == r->outStart, "full output not reset");
            BufPut(out, r->outStart, ob.n);
            size = CutSize(outCut);
            api.EncodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
            continue;
        }
        CHECK(res == LZW_NEED_INPUT && r->inNext == r->inEnd && r->inLeft == 0, "encode result %d", (int)res);
        if (res != LZW_NEED_INPUT || pos == n) break;
        k = CutSize(inCut);
        if (k > n - pos) k = n - pos;
        r->inStart = r->inNext = data + pos;
        r->inEnd = data + pos + k;
        r->inLeft = (uint16_t)k;
        pos += k;
    }
    for (;;) {
        if (++calls > limit + 64) {
            CHECK(0, "EncodeDone does not finish");
            break;
        }
        r = HolderGet(&h);
        res = api.EncodeDone(r);
        CHECK(OutGuardsIntact(&ob), "EncodeDone wrote outside its output");
        if (res == LZW_OUTPUT_FULL) {
            BufPut(out, r->outStart, ob.n);
            size = CutSize(outCut);
            api.EncodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
            continue;
        }
        CHECK(res == LZW_OK, "EncodeDone result %d", (int)res);
        BufPut(out, r->outStart, (size_t)(r->outNext - r->outStart));
        break;
    }
    CHECK(r->prefix == NULL, "EncodeDone kept its block");
    free(ob.block);
}

/* Decodes a stream with the given cuts, every call checked; the output in
   *out, how it ended returned. */
static int DecodeRun(const Setup *s, const uint8_t *stream, size_t n, int inCut, int outCut, int move, Buf *out) {
    Holder h;
    Out ob = {NULL, 0};
    KelLzwRecord *r = HolderInit(&h, move);
    size_t pos, k, size, maxOut = 3839 * (n * 8 / 3 + 2);
    long calls = 0, limit;
    int32_t res;
    int end = END_BROKEN;

    out->n = 0;
    CHECK(api.DecodeInit(r, s->mode) == LZW_OK, "DecodeInit");
    if (s->mode != LZW_MODE_TIFF) api.DecodeSetBitsPerSample(r, s->bits);
    api.DecodeSetSamplesPerPixel(r, s->samples);
    r->rowPixels = s->rowPixels;
    k = CutSize(inCut);
    if (k > n) k = n;
    api.DecodeInitInputData(r, (uint32_t)k, stream);
    pos = k;
    size = CutSize(outCut);
    api.DecodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
    for (;;) {
        limit = (long)(64 + 2 * n + out->n);
        if (++calls > limit) {
            CHECK(0, "decoder makes no progress");
            break;
        }
        r = HolderGet(&h);
        res = api.Decode(r);
        CHECK(OutGuardsIntact(&ob), "decoder wrote outside its output");
        CHECK(r->outStart <= r->outNext && r->outNext <= r->outEnd, "outNext outside its buffer");
        CHECK(r->inStart <= r->inNext && r->inNext <= r->inEnd, "inNext outside its piece");
        CHECK(r->stageStart <= r->stageRead && r->stageRead <= r->stageWrite &&
                  r->stageWrite <= r->stageStart + 8192,
              "staging pointers outside the staging area");
        if (out->n > maxOut) {
            CHECK(0, "more output than the stream can hold");
            break;
        }
        if (res == LZW_OUTPUT_FULL) {
            BufPut(out, r->outStart, r->outNext == r->outStart ? ob.n : (size_t)(r->outNext - r->outStart));
            size = CutSize(outCut);
            api.DecodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
            continue;
        }
        BufPut(out, r->outStart, (size_t)(r->outNext - r->outStart));
        if (res == LZW_NEED_INPUT) {
            CHECK(r->inLeft == 0, "LZW_NEED_INPUT with input left");
            size = CutSize(outCut);
            api.DecodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
            if (pos < n) {
                k = CutSize(inCut);
                if (k > n - pos) k = n - pos;
                r->inStart = r->inNext = stream + pos;
                r->inEnd = stream + pos + k;
                r->inLeft = (uint16_t)k;
                pos += k;
                continue;
            }
            for (;;) {
                if (++calls > limit + 70000) {
                    CHECK(0, "flush does not finish");
                    break;
                }
                r = HolderGet(&h);
                res = api.DecodeFlush(r);
                CHECK(OutGuardsIntact(&ob), "flush wrote outside its output");
                if (res == LZW_OUTPUT_FULL) {
                    BufPut(out, r->outStart, ob.n);
                    size = CutSize(outCut);
                    api.DecodeInitOutputData(r, (uint32_t)size, OutGive(&ob, size));
                    continue;
                }
                CHECK(res == LZW_OK, "flush result %d", (int)res);
                BufPut(out, r->outStart, (size_t)(r->outNext - r->outStart));
                break;
            }
            end = END_FLUSHED;
            break;
        }
        CHECK(res == LZW_END_OF_DATA || res == LZW_ERR_CODE, "decode result %d", (int)res);
        CHECK(r->state == DEC_DONE, "state %d after the last result", (int)r->state);
        end = res == LZW_END_OF_DATA ? END_DATA : END_ERR;
        /* Finished: further calls end the same way and change nothing. */
        r = HolderGet(&h);
        CHECK(api.Decode(r) == LZW_END_OF_DATA, "call after the end");
        break;
    }
    r = HolderGet(&h);
    api.DecodeDone(r);
    CHECK(r->prefix == NULL && r->stageStart == NULL, "DecodeDone kept its block");
    free(ob.block);
    return end;
}

/* ------------------------------------------------------ references */

/* Horizontal differencing undone, for rows of rowPixels pixels of p bits
   (1, 2, 4 within a byte, 8, 24, 32 in whole bytes). */
static void ReferenceUndo(uint8_t *b, size_t n, uint32_t p, uint32_t rowPixels) {
    size_t rowBytes = p < 8 ? ((size_t)rowPixels * p + 7) / 8 : (size_t)rowPixels * (p / 8);
    size_t row, j;
    if (rowBytes == 0) rowBytes = 1;
    for (row = 0; row < n; row += rowBytes) {
        size_t end = row + rowBytes < n ? row + rowBytes : n;
        if (p >= 8) {
            size_t k = p / 8;
            for (j = row + k; j < end; ++j) b[j] = (uint8_t)(b[j] + b[j - k]);
        } else {
            unsigned mask = (1u << p) - 1, prev = 0;
            for (j = row; j < end; ++j) {
                unsigned v = 0;
                int shift;
                for (shift = 8 - (int)p; shift >= 0; shift -= (int)p) {
                    prev = (((b[j] >> shift) & mask) + prev) & mask;
                    v |= prev << shift;
                }
                b[j] = (uint8_t)v;
            }
        }
    }
}

/* Packed samples as the GIF-order decoder gives them back: a row of
   rowPixels samples ends its byte, the places after it are 0. */
static void AsDecoded(uint8_t *b, size_t n, uint32_t bits, uint32_t rowPixels) {
    size_t i, inRow = 0;
    if (bits == 8 || 8 % bits != 0 || rowPixels == 0) return;  /* one byte a pixel: nothing to clear */
    for (i = 0; i < n; ++i) {
        uint8_t keep = 0;
        uint32_t pos;
        for (pos = 0; pos < 8; pos += bits) {
            keep = (uint8_t)(keep | (((1u << bits) - 1) << (8 - pos - bits)));
            if (++inRow == rowPixels) {
                inRow = 0;
                break;
            }
        }
        b[i] &= keep;
    }
}

/* Data with runs, repeats and noise, long enough to fill the table. */
static void MakeData(uint8_t *b, size_t n, uint32_t seed) {
    size_t i = 0;
    rng_state = seed * 2654435761u + 1;
    while (i < n) {
        uint32_t kind = Rand() % 4, len = 1 + Rand() % 60, v = Rand();
        uint32_t k;
        for (k = 0; k < len && i < n; ++k, ++i) {
            if (kind == 0) b[i] = (uint8_t)v;
            else if (kind == 1) b[i] = (uint8_t)(v + k);
            else if (kind == 2 && i >= 50) b[i] = b[i - 50];
            else b[i] = (uint8_t)Rand();
        }
    }
}

static int Same(const Buf *a, const uint8_t *b, size_t n) { return a->n == n && (n == 0 || memcmp(a->p, b, n) == 0); }

/* ---------------------------------------------------------- the parts */

static void Hex(const char *hex, uint8_t *out, size_t *n) {
    size_t k = 0;
    while (hex[0] && hex[1]) {
        unsigned v;
        if (hex[0] == ' ') {
            ++hex;
            continue;
        }
        sscanf(hex, "%2x", &v);
        out[k++] = (uint8_t)v;
        hex += 2;
    }
    *n = k;
}

/* Byte-exact vectors. */
static void DriveVectors(void) {
    static const struct {
        Setup s;
        const char *stream, *decoded, *encodeFrom;
    } kVectors[] = {
        {{2, 8, 1, 0}, "80 40 40", "", ""},
        {{2, 8, 1, 0}, "80 10 48 50 28 24 04", "41 42 41 42 41 42 41", "41 42 41 42 41 42 41"},
        {{3, 8, 1, 4}, "80 00 60 50 38 08", "01 02 03 04 01 02", ""},
        {{3, 8, 3, 2}, "80 02 82 81 E0 08 08 07 01", "0A 14 1E 0B 16 21", ""},
        {{3, 1, 1, 16}, "80 20 00 0F F8 08", "FF FF AA", ""},
        {{1, 8, 1, 0}, "00 83 08 11 48 30 20", "41 42 41 42 41 42 41", "41 42 41 42 41 42 41"},
        {{1, 8, 1, 0}, "00 03 02", "", ""},
        {{1, 8, 1, 0}, "00 0F 04 04", "07", ""},
        {{1, 1, 1, 3}, "0C 62 51", "A0 A0", ""},
        {{1, 1, 1, 4}, "8C 03 09 05", "F0 00", ""},
        {{1, 1, 1, 6}, "84 11 51", "0C", "0C"},
        {{1, 2, 1, 0}, "44 34 05", "1B", ""},
        {{1, 2, 1, 3}, "9C 02 53", "E4 30", ""},
        {{1, 4, 1, 0}, "30 88 41 22", "12 34", "12 34"},
        {{1, 4, 1, 3}, "30 88 41 4A 04", "12 30 45", ""},
    };
    size_t i;
    int inCut, outCut;
    for (i = 0; i < sizeof kVectors / sizeof kVectors[0]; ++i) {
        uint8_t stream[64], want[64], from[64];
        size_t ns, nw, nf;
        Buf got = {NULL, 0, 0};
        Hex(kVectors[i].stream, stream, &ns);
        Hex(kVectors[i].decoded, want, &nw);
        Hex(kVectors[i].encodeFrom, from, &nf);
        for (inCut = 0; inCut <= 4; ++inCut) {
            for (outCut = 0; outCut <= 4; ++outCut) {
                int end = DecodeRun(&kVectors[i].s, stream, ns, inCut, outCut, (inCut + outCut) & 1, &got);
                CHECK(end == END_DATA && Same(&got, want, nw), "vector %u (mode %u) decodes to %u bytes, end %d",
                      (unsigned)i, (unsigned)kVectors[i].s.mode, (unsigned)got.n, end);
                if (nf) {
                    Setup e = kVectors[i].s;
                    if (e.mode == LZW_MODE_TIFF_PREDICTOR) e.mode = LZW_MODE_TIFF;
                    EncodeRun(&e, from, nf, inCut, outCut, inCut & 1, &got);
                    CHECK(Same(&got, stream, ns), "vector %u encodes to %u other bytes", (unsigned)i, (unsigned)got.n);
                }
            }
        }
        BufFree(&got);
    }
}

/* Round trips through every mode and depth and every cut. */
static void DriveRoundTrips(long *runs) {
    static const Setup kSetups[] = {
        {2, 8, 1, 0},   {3, 8, 1, 100}, {3, 8, 3, 37},  {3, 8, 4, 20}, {3, 1, 1, 99}, {3, 4, 1, 31},
        {1, 8, 1, 0},   {1, 4, 1, 0},   {1, 4, 1, 33},  {1, 2, 1, 0},  {1, 2, 1, 7},  {1, 1, 1, 0},
        {1, 1, 1, 13},  {1, 1, 1, 800}, {1, 3, 1, 0},   {1, 7, 1, 0},
    };
    static const size_t kSizes[] = {0, 1, 2, 5, 700, 30000};
    size_t si, zi;
    int inCut, outCut;
    for (si = 0; si < sizeof kSetups / sizeof kSetups[0]; ++si) {
        const Setup *s = &kSetups[si];
        for (zi = 0; zi < sizeof kSizes / sizeof kSizes[0]; ++zi) {
            size_t n = kSizes[zi];
            uint8_t *data = (uint8_t *)malloc(n + 1), *want = (uint8_t *)malloc(n + 1);
            Buf whole = {NULL, 0, 0}, stream = {NULL, 0, 0}, got = {NULL, 0, 0};
            Setup enc = *s;
            if (enc.mode == LZW_MODE_TIFF_PREDICTOR) enc.mode = LZW_MODE_TIFF;
            MakeData(data, n, (uint32_t)(si * 31 + zi));
            if (s->mode == LZW_MODE_GIF && 8 % s->bits != 0) {
                /* One byte a pixel below 8 bits: each below 2^bits. */
                size_t i;
                for (i = 0; i < n; ++i) data[i] = (uint8_t)(data[i] & ((1u << s->bits) - 1));
            }
            if (n) memcpy(want, data, n);
            if (s->mode == LZW_MODE_TIFF_PREDICTOR) ReferenceUndo(want, n, s->bits * s->samples, s->rowPixels);
            if (s->mode == LZW_MODE_GIF) AsDecoded(want, n, s->bits, s->rowPixels);
            EncodeRun(&enc, data, n, 0, 0, 0, &whole);
            for (inCut = 0; inCut <= 5; ++inCut) {
                for (outCut = 0; outCut <= 5; ++outCut) {
                    /* Byte-sized cuts on the large data only for some pairs:
                       each such run makes some 30,000 calls. */
                    if (n > 1000 && inCut >= 1 && inCut <= 3 && outCut >= 1 && outCut <= 3 && inCut != outCut)
                        continue;
                    rng_state = (uint32_t)(1 + inCut * 7 + outCut * 13 + (int)si);
                    EncodeRun(&enc, data, n, inCut, outCut, (inCut ^ outCut) & 1, &stream);
                    CHECK(Same(&stream, whole.p, whole.n), "setup %u size %u: the stream depends on the cuts %d/%d",
                          (unsigned)si, (unsigned)n, inCut, outCut);
                    {
                        int end = DecodeRun(s, whole.p, whole.n, inCut, outCut, (inCut + outCut) & 1, &got);
                        /* A TIFF-order piece that ends right after a code
                           that looks like a narrow end code may end the
                           stream early (the end-of-stream rule): whole and
                           random pieces only there. */
                        /* An end code that ends on the stream's last bit
                           may be one bit narrower than the reader expects:
                           the decoder then asks for more input and the
                           flush delivers the rest. */
                        if (s->mode == LZW_MODE_GIF || inCut == 0 || inCut == 5) {
                            CHECK((end == END_DATA || end == END_FLUSHED) && Same(&got, want, n),
                                  "setup %u size %u cuts %d/%d: round trip gives %u bytes, end %d", (unsigned)si,
                                  (unsigned)n, inCut, outCut, (unsigned)got.n, end);
                        } else {
                            CHECK(end != END_BROKEN && got.n <= n && (got.n == 0 || memcmp(got.p, want, got.n) == 0),
                                  "setup %u size %u cuts %d/%d: not a prefix of the data", (unsigned)si, (unsigned)n,
                                  inCut, outCut);
                        }
                    }
                    *runs += 2;
                }
            }
            BufFree(&whole);
            BufFree(&stream);
            BufFree(&got);
            free(data);
            free(want);
        }
    }
}

/* Seeded noise, and damaged streams, in every mode and depth. */
static void DriveBadInput(long *runs) {
    static const Setup kSetups[] = {
        {2, 8, 1, 0}, {3, 8, 3, 7}, {3, 2, 1, 5}, {1, 8, 1, 0}, {1, 4, 1, 3}, {1, 2, 1, 0}, {1, 1, 1, 9},
    };
    size_t si;
    int t, inCut, outCut;
    for (si = 0; si < sizeof kSetups / sizeof kSetups[0]; ++si) {
        const Setup *s = &kSetups[si];
        for (t = 0; t < 40; ++t) {
            size_t n = 1 + (size_t)(t * 97 % 3000), i;
            uint8_t *bytes = (uint8_t *)malloc(n);
            Buf whole = {NULL, 0, 0}, got = {NULL, 0, 0};
            int wholeEnd;
            rng_state = (uint32_t)(t * 7919 + (int)si + 1);
            for (i = 0; i < n; ++i) bytes[i] = (uint8_t)Rand();
            if (t % 2) {
                /* A valid start: the clear code first. */
                if (s->mode == LZW_MODE_GIF && s->bits == 8) {
                    bytes[0] = 0; /* 256 in 9 bits, least significant first */
                    if (n > 1) bytes[1] = (uint8_t)(bytes[1] | 1);
                } else if (s->mode == LZW_MODE_GIF) {
                    const unsigned width = (s->bits == 1 ? 2u : s->bits) + 1;
                    bytes[0] = (uint8_t)((bytes[0] & ~((1u << width) - 1)) | (1u << (width - 1)));
                } else {
                    bytes[0] = 0x80;
                    if (n > 1) bytes[1] &= 0x7F;
                }
            }
            wholeEnd = DecodeRun(s, bytes, n, 0, 0, 0, &whole);
            CHECK(wholeEnd != END_BROKEN, "setup %u noise %d: no defined end", (unsigned)si, t);
            for (inCut = 1; inCut <= 5; ++inCut) {
                outCut = (inCut + t) % 6;
                {
                    int end = DecodeRun(s, bytes, n, inCut, outCut, t & 1, &got);
                    CHECK(end != END_BROKEN, "setup %u noise %d cuts %d/%d: no defined end", (unsigned)si, t, inCut,
                          outCut);
                    if (s->mode == LZW_MODE_GIF)
                        CHECK(end == wholeEnd && Same(&got, whole.p, whole.n),
                              "setup %u noise %d cuts %d/%d: other bytes than in one piece", (unsigned)si, t, inCut,
                              outCut);
                }
                ++*runs;
            }
            BufFree(&whole);
            BufFree(&got);
            free(bytes);
        }
    }
}

/* The refused calls, the restarts, Done twice. */
static void DriveCallRules(void) {
    KelLzwRecord r, before;
    uint8_t in[16] = {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}, out[64];
    int32_t res;

    /* Work calls after Done are refused and change nothing. */
    CHECK(api.DecodeInit(&r, LZW_MODE_TIFF) == LZW_OK, "DecodeInit");
    api.DecodeDone(&r);
    memcpy(&before, &r, sizeof r);
    CHECK(api.Decode(&r) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0, "Decode after Done");
    CHECK(api.DecodeFlush(&r) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0, "DecodeFlush after Done");
    CHECK(api.DecodeDone(&r) == LZW_OK && memcmp(&r, &before, sizeof r) == 0, "second DecodeDone");
    CHECK(api.EncodeInit(&r, LZW_MODE_GIF) == LZW_OK, "EncodeInit");
    api.EncodeInitInputData(&r, 7, in);
    api.EncodeInitOutputData(&r, sizeof out, out);
    CHECK(api.Encode(&r) == LZW_NEED_INPUT, "Encode");
    CHECK(api.EncodeDone(&r) == LZW_OK && r.prefix == NULL, "EncodeDone");
    memcpy(&before, &r, sizeof r);
    CHECK(api.Encode(&r) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0, "Encode after Done");
    CHECK(api.EncodeFlush(&r) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0, "EncodeFlush after Done");
    CHECK(api.EncodeDone(&r) == LZW_OK && memcmp(&r, &before, sizeof r) == 0, "EncodeDone after Done");
    CHECK(api.EncodeSetBitsPerSample(&r, 4) == LZW_ERR_CODE, "EncodeSetBitsPerSample after Done");

    /* Buffers of 65,536 bytes and more are refused. */
    CHECK(api.DecodeInit(&r, LZW_MODE_TIFF) == LZW_OK, "DecodeInit");
    memcpy(&before, &r, sizeof r);
    CHECK(api.DecodeInitInputData(&r, 65536, in) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0,
          "input of 65,536 bytes");
    CHECK(api.DecodeInitOutputData(&r, 0x10000000u, out) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0,
          "output of 2^28 bytes");
    CHECK(api.DecodeInitOutputData(&r, 65535, out) == LZW_OK && r.outLeft == 65535, "output of 65,535 bytes");

    /* A stream, a restart on the same block, the stream again. */
    api.DecodeInitInputData(&r, 7, in);
    api.DecodeInitOutputData(&r, sizeof out, out);
    CHECK(api.Decode(&r) == LZW_END_OF_DATA && r.outNext - out == 7 && memcmp(out, "ABABABA", 7) == 0, "decode");
    CHECK(api.Decode(&r) == LZW_END_OF_DATA, "decode after the end");
    CHECK(api.DecodeInitNoMalloc(&r) == LZW_OK && r.state == DEC_START, "DecodeInitNoMalloc");
    api.DecodeInitInputData(&r, 7, in);
    api.DecodeInitOutputData(&r, sizeof out, out);
    CHECK(api.Decode(&r) == LZW_END_OF_DATA && r.outNext - out == 7, "decode after the restart");
    api.DecodeDone(&r);

    /* A first code other than the clear code: refused at once. */
    {
        const uint8_t bad[2] = {0x01, 0x01};
        uint8_t m;
        for (m = 1; m <= 3; ++m) {
            CHECK(api.DecodeInit(&r, m) == LZW_OK, "DecodeInit");
            if (m == 3) {
                api.DecodeSetBitsPerSample(&r, 8);
                api.DecodeSetSamplesPerPixel(&r, 1);
                r.rowPixels = 5;
            }
            api.DecodeInitInputData(&r, 2, bad);
            api.DecodeInitOutputData(&r, sizeof out, out);
            res = api.Decode(&r);
            CHECK(res == LZW_ERR_CODE && r.state == DEC_DONE && r.outNext == out, "mode %u: first code 2 or 128",
                  (unsigned)m);
            api.DecodeDone(&r);
        }
    }

    /* A mode-3 layout the predictor cannot undo, and a mode-1 depth with no
       worker. */
    CHECK(api.DecodeInit(&r, LZW_MODE_TIFF_PREDICTOR) == LZW_OK, "DecodeInit");
    api.DecodeSetBitsPerSample(&r, 16);
    api.DecodeSetSamplesPerPixel(&r, 1);
    r.rowPixels = 10;
    api.DecodeInitInputData(&r, 7, in);
    api.DecodeInitOutputData(&r, sizeof out, out);
    memcpy(&before, &r, sizeof r);
    CHECK(api.Decode(&r) == LZW_ERR_CODE && memcmp(&r, &before, sizeof r) == 0, "16-bit samples in mode 3");
    api.DecodeDone(&r);
    CHECK(api.DecodeInit(&r, LZW_MODE_GIF) == LZW_OK, "DecodeInit");
    api.DecodeSetBitsPerSample(&r, 9);
    api.DecodeInitInputData(&r, 7, in);
    api.DecodeInitOutputData(&r, sizeof out, out);
    memcpy(&before, &r, sizeof r);
    CHECK(api.Decode(&r) == LZW_OK && memcmp(&r, &before, sizeof r) == 0, "mode 1 at 9 bits does nothing");
    api.DecodeDone(&r);
    CHECK(api.EncodeInit(&r, LZW_MODE_GIF) == LZW_OK, "EncodeInit");
    api.EncodeSetBitsPerSample(&r, 9);
    CHECK(r.bitsPerSample == 8, "EncodeSetBitsPerSample(9) stored");
    /* SetSamplesPerPixel stores only in mode 3. */
    api.EncodeSetSamplesPerPixel(&r, 3);
    CHECK(r.samplesPerPixel == 0, "SetSamplesPerPixel stored in mode 1");
    api.DecodeDone(&r);

    /* A flush mid-stream writes the partly filled byte, and the encoder goes
       on; an empty stream is the clear code and the end code. */
    CHECK(api.EncodeInit(&r, LZW_MODE_TIFF) == LZW_OK, "EncodeInit");
    api.EncodeInitInputData(&r, 0, in);
    api.EncodeInitOutputData(&r, sizeof out, out);
    CHECK(api.Encode(&r) == LZW_NEED_INPUT, "Encode of nothing");
    CHECK(api.EncodeFlush(&r) == LZW_OK, "EncodeFlush");
    CHECK(api.EncodeDone(&r) == LZW_OK, "EncodeDone");
    CHECK(r.outNext - out >= 3 && out[0] == 0x80, "empty stream");
}

/* The table block from GlobalAlloc. */
struct AlignProbe {
    char c;
    KelLzwRecord r;
};

static void DriveBlocks(void) {
    const size_t align = offsetof(struct AlignProbe, r);
    const size_t decWork = (28676 + align - 1) / align * align, encWork = (45060 + align - 1) / align * align;
    enum { kLive = 300 };
    static KelLzwRecord recs[kLive];
    int i;
    for (i = 0; i < kLive; ++i) {
        const int encoder = i % 2;
        KelLzwRecord *r = &recs[i];
        SIZE_T size;
        CHECK((encoder ? api.EncodeInit(r, (uint8_t)(1 + i % 3)) : api.DecodeInit(r, (uint8_t)(1 + i % 3))) == LZW_OK,
              "Init %d", i);
        size = GlobalSize((HGLOBAL)r->prefix);
        CHECK(size == (encoder ? encWork : decWork) + sizeof(KelLzwRecord), "block %d from GlobalAlloc: %lu bytes", i,
              (unsigned long)size);
        CHECK((uint8_t *)r->work == (uint8_t *)r->prefix + (encoder ? encWork : decWork), "working copy of %d", i);
        CHECK(i == 0 || r->prefix != recs[i - 1].prefix, "blocks %d and %d the same", i - 1, i);
    }
    for (i = 0; i < kLive; ++i) api.DecodeDone(&recs[i]);
    /* Many starts and ends: each block goes back. */
    for (i = 0; i < 20000; ++i) {
        KelLzwRecord r;
        CHECK(api.EncodeInit(&r, 2) == LZW_OK, "Init in the loop");
        api.DecodeDone(&r);
    }
}

/* 32-bit: with the address space used up, Init returns LZW_ERR_NO_MEMORY
   and leaves the record as documented. */
static void DriveNoMemory(void) {
#if defined(_WIN64)
    printf("win_drive: the refused-allocation check runs on 32-bit Windows only\n");
#else
    enum { kMaxHeld = 200000 };
    static void *reserved[4096];
    static HGLOBAL held[kMaxHeld];
    int nres = 0, nheld = 0, i;
    SIZE_T chunk;
    KelLzwRecord r, want;
    int32_t dec, enc;
    /* Reserve the free address space, large pieces first. */
    for (chunk = (SIZE_T)1 << 30; chunk >= 65536; chunk /= 2) {
        while (nres < 4096) {
            void *p = VirtualAlloc(NULL, chunk, MEM_RESERVE, PAGE_NOACCESS);
            if (!p) break;
            reserved[nres++] = p;
        }
    }
    /* Then what the heap still has. */
    for (chunk = 65536; chunk >= 64; chunk /= 2) {
        while (nheld < kMaxHeld) {
            HGLOBAL h = GlobalAlloc(GMEM_FIXED, chunk);
            if (!h) break;
            held[nheld++] = h;
        }
    }
    memset(&r, 0x77, sizeof r);
    memcpy(&want, &r, sizeof r);
    want.mode = LZW_MODE_GIF;
    want.bitsPerSample = 8;
    want.samplesPerPixel = 0;
    want.clearCode = 256;
    want.eoiCode = 257;
    want.codeWidth = 9;
    want.widthLimit = 512;
    want.nextCode = 258;
    want.initialWidth = 9;
    dec = api.DecodeInit(&r, LZW_MODE_GIF);
    CHECK(memcmp(&r, &want, sizeof r) == 0, "record after the refused DecodeInit");
    enc = api.EncodeInit(&r, LZW_MODE_GIF);
    CHECK(memcmp(&r, &want, sizeof r) == 0, "record after the refused EncodeInit");
    for (i = 0; i < nheld; ++i) GlobalFree(held[i]);
    for (i = 0; i < nres; ++i) VirtualFree(reserved[i], 0, MEM_RELEASE);
    CHECK(dec == LZW_ERR_NO_MEMORY, "DecodeInit with no memory returned %d (%d reservations, %d blocks held)",
          (int)dec, nres, nheld);
    CHECK(enc == LZW_ERR_NO_MEMORY, "EncodeInit with no memory returned %d", (int)enc);
    /* And with memory again, Init works. */
    CHECK(api.DecodeInit(&r, LZW_MODE_GIF) == LZW_OK, "DecodeInit after memory came back");
    api.DecodeDone(&r);
#endif
}

#if defined(__i386__)
/* stdcall: the callee takes its arguments off the stack. Each check pushes
   the arguments by hand, calls, and compares the stack pointer after the
   call with the one before the pushes (esi and edi are kept by the
   callee). Arguments and target sit in static memory, so that no operand
   is addressed from the stack pointer while it moves. */
static uintptr_t call_args[3];
static uintptr_t call_target;

static int CalleePops(int count) {
    uintptr_t before, after;
    if (count == 1) {
        __asm__ volatile("movl %%esp, %%esi\n\t"
                         "pushl %[a0]\n\t"
                         "call *%[fn]\n\t"
                         "movl %%esp, %%edi\n\t"
                         "movl %%esi, %%esp\n\t"
                         : "=&S"(before), "=&D"(after)
                         : [a0] "m"(call_args[0]), [fn] "m"(call_target)
                         : "eax", "ecx", "edx", "memory", "cc");
    } else {
        __asm__ volatile("movl %%esp, %%esi\n\t"
                         "pushl %[a2]\n\t"
                         "pushl %[a1]\n\t"
                         "pushl %[a0]\n\t"
                         "call *%[fn]\n\t"
                         "movl %%esp, %%edi\n\t"
                         "movl %%esi, %%esp\n\t"
                         : "=&S"(before), "=&D"(after)
                         : [a0] "m"(call_args[0]), [a1] "m"(call_args[1]), [a2] "m"(call_args[2]),
                           [fn] "m"(call_target)
                         : "eax", "ecx", "edx", "memory", "cc");
    }
    return before == after;
}

static int CalleePops1(RecFn fn, KelLzwRecord *r) {
    call_target = (uintptr_t)fn;
    call_args[0] = (uintptr_t)r;
    return CalleePops(1);
}

static int CalleePops3(OutDataFn fn, KelLzwRecord *r, uint32_t size, uint8_t *buf) {
    call_target = (uintptr_t)fn;
    call_args[0] = (uintptr_t)r;
    call_args[1] = (uintptr_t)size;
    call_args[2] = (uintptr_t)buf;
    return CalleePops(3);
}
#endif

/* 32-bit: every export cleans up its own arguments (stdcall). */
static void DriveCallingConvention(void) {
#if defined(__i386__)
    KelLzwRecord r;
    uint8_t out[8];
    CHECK(api.DecodeInit(&r, LZW_MODE_TIFF) == LZW_OK, "DecodeInit");
    CHECK(CalleePops3(api.DecodeInitOutputData, &r, sizeof out, out), "InitOutputData does not pop its arguments");
    CHECK(r.outStart == out && r.outLeft == sizeof out, "InitOutputData through the hand-made call");
    CHECK(CalleePops1(api.DecodeFlush, &r), "DecodeFlush does not pop its argument");
    CHECK(CalleePops1(api.DecodeDone, &r), "DecodeDone does not pop its argument");
    CHECK(r.prefix == NULL, "DecodeDone through the hand-made call");
#endif
}

static int Resolve(HMODULE dll, int byOrdinal, Api *out) {
    FARPROC *slots = (FARPROC *)out;
    int i, ok = 1;
    for (i = 0; i < 18; ++i) {
        slots[i] = byOrdinal ? GetProcAddress(dll, MAKEINTRESOURCEA(2 + i)) : GetProcAddress(dll, kNames[i]);
        if (!slots[i]) {
            printf("win_drive: FAIL: no export %s (%s)\n", kNames[i], byOrdinal ? "by ordinal" : "by name");
            ok = 0;
        }
    }
    return ok;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "rivurov.dll";
    HMODULE dll = LoadLibraryA(path);
    Api byName, byOrdinal;
    long runs = 0;
    int pass;
    if (!dll) {
        printf("win_drive: FAIL: LoadLibrary(%s), error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
    if (sizeof(Api) != 18 * sizeof(FARPROC) || !Resolve(dll, 0, &byName) || !Resolve(dll, 1, &byOrdinal)) return 1;
    if (memcmp(&byName, &byOrdinal, sizeof byName) != 0) {
        printf("win_drive: FAIL: names and ordinals lead to different code\n");
        return 1;
    }
    for (pass = 0; pass < 2; ++pass) {
        api = pass == 0 ? byName : byOrdinal;
        table_name = pass == 0 ? "by name" : "by ordinal";
        DriveCallingConvention();
        DriveVectors();
        DriveCallRules();
        DriveRoundTrips(&runs);
        DriveBadInput(&runs);
        DriveBlocks();
    }
    table_name = "no memory";
    DriveNoMemory();
    FreeLibrary(dll);
    if (failures) {
        printf("win_drive: FAIL: %ld of %ld checks failed\n", failures, checks);
        return 1;
    }
    printf("win_drive: OK (%d-bit, every export by name and by ordinal, %ld encode/decode runs, %ld checks)\n",
           (int)(8 * sizeof(void *)), runs, checks);
    return 0;
}
