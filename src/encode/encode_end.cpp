// The calls that end an encoded stream: KelLzwEncodeDone (last string code,
// end-of-information code, last partly filled byte, then release of the
// table block) and KelLzwEncodeFlush (the partly filled byte alone).
#include "code_writer_lsb.h"
#include "code_writer_msb.h"

using namespace rivurov;

namespace {

template <class Writer>
int32_t EndStream(EncodeContext &e) {
    // Last string code, in the width in force; no entry follows it.
    if (e.state != ENC_MID_EOI && e.state != ENC_LAST_BYTE && e.prevCode != LZW_NO_CODE) {
        const bool resume = e.state == ENC_MID_LAST;
        if (Writer::Write(e, resume ? e.pendingCode : e.prevCode, !resume) == LZW_OUTPUT_FULL) {
            e.state = ENC_MID_LAST;
            return LZW_OUTPUT_FULL;
        }
    }
    // End-of-information code, in the same width.
    if (e.state != ENC_LAST_BYTE) {
        const bool resume = e.state == ENC_MID_EOI;
        if (Writer::Write(e, resume ? e.pendingCode : e.eoiCode, !resume) == LZW_OUTPUT_FULL) {
            e.state = ENC_MID_EOI;
            return LZW_OUTPUT_FULL;
        }
    }
    if (e.bitCount != 0) {
        if (Writer::Full(e)) {
            e.state = ENC_LAST_BYTE;
            return Writer::ReturnFull(e);
        }
        Writer::Store(e, Writer::LastByte(e));
        e.bitBuffer = 0;
        e.bitCount = 0;
    }
    return LZW_OK;
}

}  // namespace

extern "C" {

int32_t RIVUROV_CALL KelLzwEncodeDone(KelLzwRecord *rec) {
    // No table block (never set up, or already ended): nothing to do, and
    // the working copy is gone with the block.
    if (rec->prefix == nullptr) return LZW_OK;

    KelLzwRecord *w = rec->work;
    *w = *rec;
    EncodeContext e(w);
    // GIF order (mode 1) least significant bit first, every other mode most
    // significant bit first.
    const int32_t result =
        rec->mode == LZW_MODE_GIF ? EndStream<LzwWriteCodeLsb>(e) : EndStream<LzwWriteCodeMsb>(e);
    e.StoreTo(w);
    *rec = *w;
    if (result == LZW_OK) LzwReleaseBlock(rec);
    return result;
}

int32_t RIVUROV_CALL KelLzwEncodeFlush(KelLzwRecord *rec) {
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done
    KelLzwRecord *w = rec->work;
    *w = *rec;
    EncodeContext e(w);
    int32_t result = LZW_OK;
    // Both writers keep the unfilled bits of bitBuffer at 0 (the low ones in
    // TIFF order, the high ones in GIF order), so the byte goes out as it is.
    if (LzwCodeOutput::Full(e)) {
        result = LzwCodeOutput::ReturnFull(e);
    } else {
        LzwCodeOutput::Store(e, e.bitBuffer);
        e.bitBuffer = 0;
        e.bitCount = 0;
    }
    e.StoreTo(w);
    *rec = *w;
    return result;
}

}  // extern "C"
