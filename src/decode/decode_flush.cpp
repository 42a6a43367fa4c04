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
    // A flush only delivers early: decoding may go on after it, exactly as
    // without it. Not after a packed byte was completed here, though: the
    // stream's next pixels belonged in its padded places, so the stream
    // cannot go on (KelLzwDecode refuses it until a restart).
    if (LzwPadPartialByte(w)) w->state = DEC_FLUSHED;
    DecodeContext d(w);
    LzwDeliver(d);
    int32_t result = LZW_OK;
    if (d.outLeft == 0 && d.stageWrite != d.stageRead) {
        LzwResetOutput(d);
        result = LZW_OUTPUT_FULL;
    } else if (d.state == DEC_DELIVER && d.savedCode != d.eoiCode && d.savedCode != kInvalidCode) {
        // Everything the decoder still had to deliver is out: its next call
        // reads the next code, as after its own delivery.
        d.state = DEC_RUN;
    }
    d.StoreTo(w);
    *rec = *w;
    return result;
}
