/* A program built against an installed rivurov: one TIFF-order round trip. */
#include <rivurov.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const uint8_t text[] = "installed rivurov, installed rivurov";
    uint8_t stream[128], back[128];
    KelLzwRecord rec;
    size_t n;

    if (KelLzwEncodeInit(&rec, LZW_MODE_TIFF) != LZW_OK) return 1;
    /* sizeof text counts the terminating zero, so 37 bytes go through the round trip and the
       comparison covers that byte too. */
    KelLzwEncodeInitInputData(&rec, sizeof text, text);
    KelLzwEncodeInitOutputData(&rec, sizeof stream, stream);
    /* Running out of input is the expected result here; KelLzwEncodeDone then ends the stream, so
       its length is read only after that call. */
    if (KelLzwEncode(&rec) != LZW_NEED_INPUT || KelLzwEncodeDone(&rec) != LZW_OK) return 1;
    /* Taken now because the same record is set up again for decoding below. */
    n = (size_t)(rec.outNext - rec.outStart);

    if (KelLzwDecodeInit(&rec, LZW_MODE_TIFF) != LZW_OK) return 1;
    KelLzwDecodeInitInputData(&rec, (uint32_t)n, stream);
    KelLzwDecodeInitOutputData(&rec, sizeof back, back);
    if (KelLzwDecode(&rec) != LZW_END_OF_DATA) return 1;
    if ((size_t)(rec.outNext - rec.outStart) != sizeof text || memcmp(back, text, sizeof text) != 0) return 1;
    KelLzwDecodeDone(&rec);
    printf("rivurov %d.%d.%d: %zu bytes -> %zu -> ok\n", RIVUROV_VERSION_MAJOR, RIVUROV_VERSION_MINOR,
           RIVUROV_VERSION_PATCH, sizeof text, n);
    return 0;
}
