/* The public header compiles as C99 and a C program can drive a stream:
   encode "ABABABA" in TIFF order, check the bytes, decode them back. */
#include <stdio.h>
#include <string.h>

#include "rivurov.h"

/* Takes one KelLzwRecord through an encode and then a decode, each in the order init, input
   buffer, output buffer, coding call, done. The decoder reads the very bytes the encoder left in
   stream. The first check that fails prints its label and ends the program with status 1. */
static int fail(const char *what) {
    fprintf(stderr, "c_header_check: %s\n", what);
    return 1;
}

int main(void) {
    static const uint8_t text[7] = {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41};
    /* As 9-bit codes, high bit first: 256, 65, 66, 258 (AB), 260 (ABA), 257, then two zero fill
       bits. Code 260 is used while its own entry is still being made. */
    static const uint8_t expect[7] = {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04};
    uint8_t stream[32];
    uint8_t plain[32];
    size_t streamLen;
    KelLzwRecord rec;
    int32_t res;

    if (KelLzwEncodeInit(&rec, LZW_MODE_TIFF) != LZW_OK) return fail("encode init");
    KelLzwEncodeInitInputData(&rec, sizeof text, text);
    KelLzwEncodeInitOutputData(&rec, sizeof stream, stream);
    if (KelLzwEncode(&rec) != LZW_NEED_INPUT) return fail("encode");
    if (KelLzwEncodeDone(&rec) != LZW_OK) return fail("encode done");
    streamLen = (size_t)(rec.outNext - rec.outStart);
    if (streamLen != sizeof expect || memcmp(stream, expect, sizeof expect) != 0) return fail("stream bytes");
    if (rec.prefix != NULL) return fail("block not released");

    if (KelLzwDecodeInit(&rec, LZW_MODE_TIFF) != LZW_OK) return fail("decode init");
    KelLzwDecodeInitInputData(&rec, (uint32_t)streamLen, stream);
    KelLzwDecodeInitOutputData(&rec, sizeof plain, plain);
    res = KelLzwDecode(&rec);
    if (res != LZW_END_OF_DATA || rec.state != DEC_DONE) return fail("decode result");
    if (rec.outNext - rec.outStart != 7 || memcmp(plain, text, 7) != 0) return fail("decoded bytes");
    KelLzwDecodeDone(&rec);
    if (rec.prefix != NULL || rec.stageStart != NULL) return fail("decode done");
    printf("c_header_check: ok\n");
    return 0;
}
