// KelLzwDecodeFlush: deliver what a decoder still holds staged when the
// input of its stream ended without the end-of-information code.
#include "decoder_machine.h"

using namespace rivurov;

extern "C" int32_t RIVUROV_CALL KelLzwDecodeFlush(KelLzwRecord *rec) {
    // Nothing staged and no partly filled packed byte: nothing to do. (A
    // partly filled byte alone is padded and delivered too, so that no
    // pixel is lost.)
    if (rec->state == DEC_DONE) return LZW_OK;
    if (rec->stageWrite == rec->stageStart && !LzwHasPartialByte(rec)) return LZW_OK;
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done

    KelLzwRecord *w = rec->work;
    *w = *rec;
    LzwPadPartialByte(w);
    DecodeContext d(w);
    LzwDeliver(d);
    int32_t result = LZW_OK;
    if (d.outLeft == 0 && d.stageWrite != d.stageRead) {
        LzwResetOutput(d);
        result = LZW_OUTPUT_FULL;
    }
    d.StoreTo(w);
    *rec = *w;
    return result;
}
