/*
 * Smoke test of a built rivurov.dll, the way a Windows program meets it:
 * LoadLibrary, then every export looked up by name and by ordinal (2..19),
 * then a short TIFF-order stream encoded and decoded through the pointers.
 *
 *   win_smoke.exe path\to\rivurov.dll
 *
 * Exit code 0 and a last line "win_smoke: OK" when everything holds.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "rivurov.h"

/* Every check runs against the DLL through pointers fetched at run time, so these signatures and
   their calling convention must match the exports exactly. The export table is checked first, and
   a failure there ends the run before any pointer is called. One record then carries the state of
   the encode pass and, after being cleared, of the decode pass, each going init, input, output,
   run, done. Mismatches add to a shared counter that decides the exit code. */
typedef int32_t(RIVUROV_CALL *InitFn)(KelLzwRecord *, uint8_t);
typedef int32_t(RIVUROV_CALL *RecFn)(KelLzwRecord *);
typedef int32_t(RIVUROV_CALL *InDataFn)(KelLzwRecord *, uint32_t, const uint8_t *);
typedef int32_t(RIVUROV_CALL *OutDataFn)(KelLzwRecord *, uint32_t, uint8_t *);

/* Position carries meaning: the entry at index i must have ordinal i + 2, so a name inserted or
   moved shifts every later check and every lookup in main. */
static const char *const kExports[] = {
    "KelLzwDecodeInit",               /* 2 */
    "KelLzwDecodeInitNoMalloc",       /* 3 */
    "KelLzwDecodeDone",               /* 4 */
    "KelLzwDecodeInitInputData",      /* 5 */
    "KelLzwDecodeInitOutputData",     /* 6 */
    "KelLzwDecodeFlush",              /* 7 */
    "KelLzwDecodeSetBitsPerSample",   /* 8 */
    "KelLzwDecodeSetSamplesPerPixel", /* 9 */
    "KelLzwDecode",                   /* 10 */
    "KelLzwEncodeFlush",              /* 11 */
    "KelLzwEncodeInit",               /* 12 */
    "KelLzwEncodeInitNoMalloc",       /* 13 */
    "KelLzwEncodeDone",               /* 14 */
    "KelLzwEncodeInitInputData",      /* 15 */
    "KelLzwEncodeInitOutputData",     /* 16 */
    "KelLzwEncodeSetBitsPerSample",   /* 17 */
    "KelLzwEncodeSetSamplesPerPixel", /* 18 */
    "KelLzwEncode",                   /* 19 */
};
/* The cast to int keeps the loop comparison signed and matches the %d in the final message. */
#define EXPORT_COUNT ((int)(sizeof kExports / sizeof kExports[0]))
#define FIRST_ORDINAL 2

static int failures = 0;

static void Fail(const char *what) {
    printf("win_smoke: FAIL: %s\n", what);
    ++failures;
}

static FARPROC ByOrdinal(HMODULE dll, int ordinal) {
    /* The ordinal travels in the low word of the name pointer; GetProcAddress takes a pointer with
       a zero high word as an ordinal, not a string. */
    return GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "rivurov.dll";
    HMODULE dll = LoadLibraryA(path);
    if (dll == NULL) {
        printf("win_smoke: FAIL: LoadLibrary(%s), error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }

    /* Names and ordinals lead to the same code; ordinal 1 and 20 are absent. */
    FARPROC fn[EXPORT_COUNT];
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        fn[i] = GetProcAddress(dll, kExports[i]);
        FARPROC by_ordinal = ByOrdinal(dll, FIRST_ORDINAL + i);
        if (fn[i] == NULL) {
            printf("win_smoke: FAIL: no export named %s\n", kExports[i]);
            /* Counting without leaving the loop lets one run report every missing or misplaced
               export. */
            ++failures;
        } else if (by_ordinal != fn[i]) {
            printf("win_smoke: FAIL: ordinal %d is not %s\n", FIRST_ORDINAL + i, kExports[i]);
            ++failures;
        }
    }
    if (ByOrdinal(dll, 1) != NULL) Fail("ordinal 1 is exported");
    /* With 18 names this asks for ordinal 2 + 18 = 20. */
    if (ByOrdinal(dll, FIRST_ORDINAL + EXPORT_COUNT) != NULL) Fail("an ordinal past 19 is exported");
    /* On 32-bit stdcall the suffix would be the argument bytes: a 4-byte pointer plus a uint8_t
       widened to 4 gives @8. */
    if (GetProcAddress(dll, "KelLzwDecodeInit@8") != NULL) Fail("a decorated name is exported");
    /* Stop here because the code below calls through fn, where a missing export has left NULL. */
    if (failures) return 1;

    /* The encode family shares three functions with the decode family. */
    if (fn[15 - FIRST_ORDINAL] != fn[5 - FIRST_ORDINAL]) Fail("ordinal 15 is not the function of ordinal 5");
    if (fn[16 - FIRST_ORDINAL] != fn[6 - FIRST_ORDINAL]) Fail("ordinal 16 is not the function of ordinal 6");
    if (fn[18 - FIRST_ORDINAL] != fn[9 - FIRST_ORDINAL]) Fail("ordinal 18 is not the function of ordinal 9");

    /* Subtracting FIRST_ORDINAL turns an ordinal into an index: 12 - 2 = 10, the slot of
       KelLzwEncodeInit. The middle cast to void (*)(void) is the usual way to avoid compiler
       warnings about incompatible function types. */
    InitFn encode_init = (InitFn)(void (*)(void))fn[12 - FIRST_ORDINAL];
    InDataFn encode_input = (InDataFn)(void (*)(void))fn[15 - FIRST_ORDINAL];
    OutDataFn encode_output = (OutDataFn)(void (*)(void))fn[16 - FIRST_ORDINAL];
    RecFn encode = (RecFn)(void (*)(void))fn[19 - FIRST_ORDINAL];
    RecFn encode_done = (RecFn)(void (*)(void))fn[14 - FIRST_ORDINAL];
    InitFn decode_init = (InitFn)(void (*)(void))fn[2 - FIRST_ORDINAL];
    InDataFn decode_input = (InDataFn)(void (*)(void))fn[5 - FIRST_ORDINAL];
    OutDataFn decode_output = (OutDataFn)(void (*)(void))fn[6 - FIRST_ORDINAL];
    RecFn decode = (RecFn)(void (*)(void))fn[10 - FIRST_ORDINAL];
    RecFn decode_done = (RecFn)(void (*)(void))fn[4 - FIRST_ORDINAL];

    /* Encode "ABABABA": clear, 'A', 'B', 258, 260, end of information. */
    static const uint8_t kText[] = {'A', 'B', 'A', 'B', 'A', 'B', 'A'};
    /* Six 9-bit codes, high bit first: 256, 65, 66, 258, 260, 257. They take 54 bits, so two zero
       bits pad the seventh byte. Code 258 stands for AB and 260 for ABA; the decoder meets 260
       before it has that entry, and so must build it from the previous string AB plus its own
       first letter. */
    static const uint8_t kStream[] = {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04};
    uint8_t coded[64];
    KelLzwRecord rec;
    memset(&rec, 0, sizeof rec);
    if (encode_init(&rec, LZW_MODE_TIFF) != LZW_OK) Fail("KelLzwEncodeInit");
    encode_input(&rec, sizeof kText, kText);
    encode_output(&rec, sizeof coded, coded);
    /* Running out of input is the expected result here, since the encoder has not yet been told
       that the text is over. */
    if (encode(&rec) != LZW_NEED_INPUT) Fail("KelLzwEncode did not ask for input");
    if (encode_done(&rec) != LZW_OK) Fail("KelLzwEncodeDone");
    /* Measured after the done call, because the expected stream includes the end code and final
       padding, which can only follow once input has ended. */
    size_t coded_size = (size_t)(rec.outNext - coded);
    /* The size is compared first, so memcmp runs only when exactly seven bytes were written. */
    if (coded_size != sizeof kStream || memcmp(coded, kStream, sizeof kStream) != 0) {
        printf("win_smoke: FAIL: encoded %u bytes:", (unsigned)coded_size);
        for (size_t i = 0; i < coded_size; ++i) printf(" %02x", coded[i]);
        printf("\n");
        ++failures;
    }

    /* And back. */
    uint8_t plain[64];
    /* Clears what encoding left in the record, so decoding starts from the same zeroed state. */
    memset(&rec, 0, sizeof rec);
    if (decode_init(&rec, LZW_MODE_TIFF) != LZW_OK) Fail("KelLzwDecodeInit");
    decode_input(&rec, sizeof kStream, kStream);
    decode_output(&rec, sizeof plain, plain);
    /* Unlike the encoder, the decoder finds the end by itself, from code 257 in the stream. */
    if (decode(&rec) != LZW_END_OF_DATA) Fail("KelLzwDecode did not reach the end of the stream");
    size_t plain_size = (size_t)(rec.outNext - plain);
    if (plain_size != sizeof kText || memcmp(plain, kText, sizeof kText) != 0) Fail("decoded bytes differ");
    decode_done(&rec);

    /* The function pointers must not be called after this, as the code they point to may be
       unmapped. */
    FreeLibrary(dll);
    if (failures) return 1;
    printf("win_smoke: OK (%d exports by name and ordinal, ABABABA encoded and decoded)\n", EXPORT_COUNT);
    return 0;
}
