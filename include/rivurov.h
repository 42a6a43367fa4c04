/*
 * rivurov: LZW compression and decompression of image data.
 *
 * Two code-stream conventions are supported:
 *   - TIFF order (TIFF 6.0 LZW): byte symbols, 9- to 12-bit codes packed most
 *     significant bit first, the width growing one code early. Mode 2 decodes
 *     and encodes it; mode 3 decodes it and then undoes the horizontal
 *     differencing predictor (TIFF Predictor = 2). Mode 3 encodes exactly like
 *     mode 2: no differencing is applied when encoding.
 *   - GIF order (GIF89a variable-length LZW), mode 1: symbols of 1 to 8
 *     bits (every LZW minimum code size a GIF image has: 2 for 1 bit, the
 *     depth otherwise), codes packed least significant bit first, the first
 *     width one more than the symbol size (at least 3 bits), growing at the
 *     power of two. At 1, 2 and 4 bits the pixels are packed several to a
 *     byte, the first in the most significant bits; with rowPixels set,
 *     every row starts in a new byte and the unused low places of its last
 *     byte are 0. At 3, 5, 6, 7 and 8 bits each pixel is one byte and
 *     rowPixels has no effect; the encoder refuses a byte of 2^bits or more
 *     (see KelLzwEncode).
 *
 * The library keeps no global state and allocates exactly one block of tables
 * per context, at Init; it is released at Done. Nothing is allocated while
 * encoding or decoding. Every work call processes as much input and produces
 * as much output as it can, then says why it stopped; the next call resumes
 * at exactly that point, even in the middle of a code.
 *
 * Streams are bare code sequences: no length prefix, block structure,
 * code-size byte or block terminator.
 *
 * Calling order, decoding:
 *   1. KelLzwDecodeInit(&rec, mode)   (or KelLzwDecodeInitNoMalloc(&rec) to
 *      start a further stream on a record whose block is still live).
 *   2. Mode 3: KelLzwDecodeSetBitsPerSample and KelLzwDecodeSetSamplesPerPixel,
 *      and rec.rowPixels = pixels per row. Mode 1: KelLzwDecodeSetBitsPerSample
 *      with 1 to 7 (8 is Init's setting), and for packed pixels (1, 2, 4)
 *      in rows rec.rowPixels = pixels per row (0: the pixels run on across
 *      bytes).
 *   3. KelLzwDecodeInitInputData(&rec, size, buffer) with the first piece of
 *      the stream, KelLzwDecodeInitOutputData(&rec, size, buffer).
 *   4. Call KelLzwDecode(&rec) until it returns LZW_END_OF_DATA or an error:
 *        LZW_OUTPUT_FULL  the whole output buffer (outEnd - outStart bytes)
 *                         is output; take it and call again. (During the
 *                         wind-down after an invalid code the output is the
 *                         bytes from outStart to outNext instead; see below.)
 *        LZW_NEED_INPUT   the input piece is used up; output so far lies in
 *                         [outStart, outNext). Point inStart, inNext, inEnd
 *                         and inLeft at the next piece of the SAME stream
 *                         (do not call InitInputData: it resets the table)
 *                         and call again. If the stream has no more input,
 *                         go to step 5.
 *        LZW_END_OF_DATA  the stream is complete; the rest of the output
 *                         lies in [outStart, outNext).
 *      The bytes of the output buffer from outNext to outNext + outLeft are
 *      the decoder's to write during a call: in mode 2 it decodes long
 *      strings straight into them, so after a call the bytes past outNext
 *      may hold scratch. It never writes outside the buffer lent, so
 *      decoders on several threads may fill adjacent parts of one image,
 *      each given exactly its own part.
 *        LZW_ERR_CODE     the stream is invalid; bytes decoded in this call
 *                         before the fault lie in [outStart, outNext);
 *                         go to step 6.
 *   5. KelLzwDecodeFlush(&rec), repeated while it returns LZW_OUTPUT_FULL,
 *      delivers what is still staged when the input ended early (in modes 1
 *      and 3 decoded bytes stay staged across LZW_NEED_INPUT; in mode 1 the
 *      flush also completes a partly filled packed byte, padding it with 0).
 *   6. KelLzwDecodeDone(&rec), or a restart for the next stream.
 *
 * Calling order, encoding:
 *   1. KelLzwEncodeInit(&rec, mode)   (or KelLzwEncodeInitNoMalloc).
 *   2. Mode 1: KelLzwEncodeSetBitsPerSample with 1 to 7 (8 is Init's
 *      setting), and rec.rowPixels when packed rows start on byte boundaries.
 *   3. KelLzwEncodeInitInputData and KelLzwEncodeInitOutputData.
 *   4. Call KelLzwEncode(&rec) until it returns LZW_NEED_INPUT, taking the
 *      whole output buffer after each LZW_OUTPUT_FULL. For more input of the
 *      same stream set inStart, inNext, inEnd and inLeft and call again.
 *   5. Call KelLzwEncodeDone(&rec) until it returns LZW_OK, taking the whole
 *      buffer after each LZW_OUTPUT_FULL. After LZW_OK the last bytes lie in
 *      [outStart, outNext) and the table block is released.
 *
 * Done ends the context: it releases the table block, and the record can
 * then only be given to Init again. The NoMalloc restarts reuse a live
 * block only.
 *
 * Between calls the record is the whole state of a stream: the caller may
 * read it, change its buffer fields or rowPixels, copy or move it. Each work
 * call copies the record into a working copy inside the table block, works
 * there, and copies it back on every return.
 *
 * Bad input. Decoding never reads or writes outside the caller's buffers and
 * the table block and always ends in one of the result codes:
 *   - a first code other than the clear code: LZW_ERR_CODE at once, nothing
 *     delivered, and the decoder is finished (state DEC_DONE);
 *   - a code beyond the next free table entry, a code above the
 *     end-of-information code right after a clear code, or a code that needs
 *     a table entry while the table is full (4,096 codes): the stream winds
 *     down. Every byte decoded before the offending code is delivered first
 *     (LZW_OUTPUT_FULL as often as needed; the last of these may leave the
 *     output partly filled, from outStart to outNext), then LZW_ERR_CODE
 *     with state DEC_DONE. Output of the call that returns LZW_ERR_CODE, if
 *     any, lies in [outStart, outNext);
 *   - InitInputData called in the middle of a stream (instead of setting the
 *     input fields) empties the table under the decoder: a code that would
 *     then use a previous code beyond the new table, or the rest of a code
 *     begun at a wider width, is an invalid code and winds down as above;
 *   - once finished, every further KelLzwDecode returns LZW_END_OF_DATA.
 * A stream that stops early is not an error: LZW_NEED_INPUT, then the flush.
 * In mode 1 the decoder also accepts what GIF readers commonly accept: a
 * stream whose first code is a root (the leading clear code missing) is read
 * as if the clear code came first, and once the table holds 4,096 codes,
 * codes below 4,096 go on decoding without adding entries until a clear
 * code (a deferred clear); the end-of-information code is still refused as
 * the first code. In modes 2 and 3 the first code must be the clear code
 * and a data code at a full table winds down.
 * A partly filled packed byte (mode 1 at 1, 2, 4 bits) is padded and
 * delivered at the end-of-information code, after an invalid code and by
 * the flush, also when it is the only thing the decoder holds.
 *
 * Calls the library refuses with LZW_ERR_CODE, changing nothing:
 *   - any work call (KelLzwDecode, KelLzwEncode, either flush) and the mode-1
 *     SetBitsPerSample calls on a record whose block Done has released;
 *   - InitInputData and InitOutputData with a size above 65,535 (the counts
 *     are 16-bit);
 *   - KelLzwEncode on a decoder's block, or with a string matched so far
 *     (prevCode) that the table no longer holds: InitInputData or
 *     SetBitsPerSample between two calls of a stream empty the table under
 *     it, and the stream must be restarted;
 *   - KelLzwDecode after a flush that completed a partly filled packed byte
 *     (state DEC_FLUSHED): the stream's next pixels belonged in its padded
 *     places. Any other flush only delivers early, and decoding may go on
 *     after it exactly as without it;
 *   - KelLzwDecode in mode 3 with a layout it cannot undo, or with rowPixels
 *     above what the row counter spans: 65,528 / 65,532 / 65,534 / 65,535 /
 *     21,845 / 16,383 pixels at 1 / 2 / 4 / 8 / 24 / 32 bits per pixel;
 *   - mode-1 depths other than 1 to 8 (0, or above 8):
 *     KelLzwDecodeSetBitsPerSample stores the value (KelLzwDecode then does
 *     nothing and returns LZW_OK) but sets up no code space;
 *     KelLzwEncodeSetBitsPerSample stores nothing; KelLzwEncode with such a
 *     bitsPerSample in the record reads and writes nothing. (Depths 3, 5, 6
 *     and 7 were refused so by earlier versions; they now decode and
 *     encode.)
 *
 * End of a TIFF-order stream (modes 2 and 3). Some writers emit the end-of-information code
 * one bit narrower than a reader expects when the width has just grown. When
 * a piece of input ends with a whole code equal to twice the
 * end-of-information code, read while one of the first two codes after a
 * width growth, and only zero bits follow it in its last byte, the decoder
 * takes it as the end of the stream. Input pieces of exactly 8,192 or 32,000
 * bytes are read without this test.
 *
 * Mode 3 supports bitsPerSample x samplesPerPixel of 1, 2, 4 (sub-byte
 * samples packed most significant first, rows starting on byte boundaries),
 * 8 (8-bit gray or palette), 24 (8-bit RGB) and 32 (8-bit RGBA/CMYK); a
 * product of 3 passes the decoded bytes through unchanged. Any other product
 * (16-bit samples, 8-bit with 2 samples, ...) is refused: KelLzwDecode
 * returns LZW_ERR_CODE and leaves the record as it was.
 *
 * Limits the caller respects: one thread at a time per context (separate
 * contexts may run on separate threads); InitInputData once per stream.
 *
 * Windows: the library is rivurov.dll. On 32-bit Windows every export uses
 * the stdcall convention (RIVUROV_CALL below) under its undecorated name.
 */
#ifndef RIVUROV_H
#define RIVUROV_H

#include <stdint.h>

/* Version of this header and of the library built from it. */
#define RIVUROV_VERSION_MAJOR 0
#define RIVUROV_VERSION_MINOR 1
#define RIVUROV_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define RIVUROV_CALL __stdcall
#else
#define RIVUROV_CALL
#endif

#if defined(_WIN32)
#define RIVUROV_API
#elif defined(__GNUC__)
#define RIVUROV_API __attribute__((visibility("default")))
#else
#define RIVUROV_API
#endif

/* Result codes (32-bit signed). No other value is ever returned. */
#define LZW_OK 0             /* done; nothing further is asked */
#define LZW_NEED_INPUT 1     /* input used up: lend more, call again */
#define LZW_OUTPUT_FULL 2    /* output full: take it, call again */
#define LZW_END_OF_DATA 3    /* decoding finished */
#define LZW_ERR_CODE (-1)    /* invalid code stream (or call, see above) */
#define LZW_ERR_NO_MEMORY (-4500) /* Init could not allocate the table block */

/* The absence of a code in prefix, firstChild, nextSibling and prevCode. */
#define LZW_NO_CODE 16380

/* Modes. */
#define LZW_MODE_GIF 1            /* GIF order */
#define LZW_MODE_TIFF 2           /* TIFF order */
#define LZW_MODE_TIFF_PREDICTOR 3 /* TIFF order, predictor undone on decode */

/* Decoder states (the record's state field). */
#define DEC_START 1     /* nothing read yet */
#define DEC_RUN 2       /* between codes */
#define DEC_MID_CODE 3  /* input ran out inside a code */
#define DEC_MID_FIRST 4 /* input ran out inside the first code after a clear */
#define DEC_DELIVER 5   /* output filled while delivering */
#define DEC_DRAIN 6     /* output filled while delivering before a return for input */
#define DEC_MID_CLEAR 9 /* input ran out inside the stream's first code */
#define DEC_DONE 10     /* finished */
#define DEC_FLUSHED 12  /* a flush completed a partly filled packed byte: the stream cannot go on */

/* Encoder states. */
#define ENC_START 1     /* nothing written yet */
#define ENC_RUN 2       /* between symbols */
#define ENC_MID_CLEAR 3 /* output filled inside a clear code */
#define ENC_MID_EOI 4   /* output filled inside the end-of-information code */
#define ENC_MID_CODE 5  /* output filled inside a string code */
#define ENC_MID_LAST 6  /* output filled inside the last string code */
#define ENC_LAST_BYTE 7 /* output was full when the last byte was due */

/*
 * The context record. The caller owns it; its contents need no
 * initialisation before Init. Fields the caller writes directly: the buffer
 * fields (in*, out*) and rowPixels. Read outNext after every call.
 */
typedef struct KelLzwRecord KelLzwRecord;
struct KelLzwRecord {
    uint8_t mode;               /* 1, 2 or 3 */
    uint8_t *outStart;          /* first byte of the output buffer */
    uint8_t *outNext;           /* next output byte to write */
    uint8_t *outEnd;            /* one past the output buffer */
    uint16_t outLeft;           /* room left in the output buffer */
    uint32_t samplesPerPixel;   /* mode 3: samples per pixel; mode 1 packed:
                                   bit position in the byte being assembled */
    uint32_t bitsPerSample;     /* modes 1 and 3: bits per sample */
    const uint8_t *inStart;     /* first byte of the input buffer */
    const uint8_t *inNext;      /* next input byte to read */
    const uint8_t *inEnd;       /* one past the input buffer */
    uint16_t inLeft;            /* input bytes not yet read */
    KelLzwRecord *work;         /* working copy, inside the table block */
    uint16_t *prefix;           /* string table: prefix code (block start) */
    uint8_t *suffix;            /* string table: last byte */
    uint16_t *length;           /* string table: length in bytes */
    uint16_t *firstChild;       /* encoder: newest child per code; null when decoding */
    uint16_t *nextSibling;      /* encoder: next older sibling; null when decoding */
    int32_t prevCode;           /* previous code / string matched so far */
    int32_t pendingCode;        /* bits of a code carried across a return */
    int32_t nextCode;           /* next free table entry */
    int32_t codeWidth;          /* current code width in bits */
    int32_t savedCode;          /* decoder: code in hand at the last return */
    int32_t clearCode;          /* clear code (256 in TIFF order) */
    int32_t eoiCode;            /* end-of-information code (clearCode + 1) */
    int32_t widthLimit;         /* 2 to the power codeWidth */
    int32_t initialWidth;       /* code width after a table reset */
    int32_t bitCount;           /* bit position in inByte / bitBuffer */
    uint8_t bitBuffer;          /* encoder: output byte being assembled */
    uint8_t inByte;             /* decoder: last input byte taken */
    uint8_t firstChar;          /* decoder: first byte of the last string */
    int32_t pendingBits;        /* number of bits in pendingCode */
    int32_t state;              /* DEC_* or ENC_* */
    uint8_t *stageRead;         /* decoder: next staged byte to deliver */
    uint8_t *stageWrite;        /* decoder: next free staging byte */
    uint8_t *stageLimit;        /* decoder: delivery threshold */
    uint8_t *stageStart;        /* staging buffer in the table block */
    int32_t earlyChange;        /* width-rule constant */
    uint16_t pixelCount;        /* progress within the current row */
    uint16_t rowPixels;         /* pixels per row, written by the caller */
};

/* Set-up and tear-down. These act on the caller's record directly. */

/* Allocate the table block and fill the record for the mode.
   LZW_OK or LZW_ERR_NO_MEMORY. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeInit(KelLzwRecord *rec, uint8_t mode);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeInit(KelLzwRecord *rec, uint8_t mode);

/* Start a further stream on the block the record already has. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeInitNoMalloc(KelLzwRecord *rec);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeInitNoMalloc(KelLzwRecord *rec);

/* Release the table block (nothing when prefix is null). */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeDone(KelLzwRecord *rec);

/* Sample layout. Decode: stored in every mode (mode 3 uses it). Encode:
   mode 1 only. SetSamplesPerPixel stores only in mode 3. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeSetBitsPerSample(KelLzwRecord *rec, uint32_t bits);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeSetBitsPerSample(KelLzwRecord *rec, uint32_t bits);
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeSetSamplesPerPixel(KelLzwRecord *rec, uint32_t samples);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeSetSamplesPerPixel(KelLzwRecord *rec, uint32_t samples);

/* Lend the first input of a stream (this also empties the string table) and
   an output buffer. Note the order: size first, then buffer. Sizes below
   65,536. The decode and encode names are the same functions. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeInitInputData(KelLzwRecord *rec, uint32_t size, const uint8_t *buffer);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeInitInputData(KelLzwRecord *rec, uint32_t size, const uint8_t *buffer);
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeInitOutputData(KelLzwRecord *rec, uint32_t size, uint8_t *buffer);
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeInitOutputData(KelLzwRecord *rec, uint32_t size, uint8_t *buffer);

/* Work. */

/* Decode: LZW_NEED_INPUT, LZW_OUTPUT_FULL, LZW_END_OF_DATA or LZW_ERR_CODE;
   LZW_OK when the record's mode has no decoder (nothing is done). */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecode(KelLzwRecord *rec);

/* Deliver what a decoder still holds staged after its input ended without
   the end-of-information code. LZW_OUTPUT_FULL: take the whole buffer and
   call again; LZW_OK: the rest lies in [outStart, outNext). */
RIVUROV_API int32_t RIVUROV_CALL KelLzwDecodeFlush(KelLzwRecord *rec);

/* Encode: LZW_NEED_INPUT (all input consumed) or LZW_OUTPUT_FULL.
   LZW_ERR_CODE (record unchanged, nothing read or written) when called
   after KelLzwEncodeDone has begun ending the stream, or in mode 1 with a
   bitsPerSample other than 1 to 8.
   Mode 1 at 3, 5, 6 and 7 bits: a sample byte of 2^bitsPerSample or more
   is refused. The call returns LZW_ERR_CODE once it has taken every byte
   before it, and leaves the record exactly as the same call would have
   left it with LZW_NEED_INPUT had the input ended just before that byte,
   except that inNext points at the byte and inLeft counts the bytes from
   it to the end of the input (it is not consumed). Output written by the
   call lies in [outStart, outNext). Calling again refuses again; fix or
   skip the byte to go on with the stream, or call KelLzwEncodeDone to end
   it after the samples before it. At 8 bits and in the packed depths every
   byte is valid. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncode(KelLzwRecord *rec);

/* End the stream: last string code, end-of-information code, last partly
   filled byte; then release the table block. LZW_OUTPUT_FULL: take the
   whole buffer and call again. LZW_OK: done; on a record without a table
   block it does nothing. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeDone(KelLzwRecord *rec);

/* Store the partly filled output byte (a zero byte when none is), without
   ending the stream. LZW_OK, or LZW_OUTPUT_FULL when the buffer was full. */
RIVUROV_API int32_t RIVUROV_CALL KelLzwEncodeFlush(KelLzwRecord *rec);

#ifdef __cplusplus
}
#endif

#endif /* RIVUROV_H */
