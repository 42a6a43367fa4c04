// The two work entry points. Each copies the caller's record into the
// working copy at the end of the table block, runs the worker for the
// record's mode on that copy, and copies it back on every return.
#include "codec_internal.h"

namespace rivurov {
namespace {

using Worker = int32_t (*)(KelLzwRecord *);

int32_t RunOnWorkingCopy(KelLzwRecord *rec, Worker worker) {
    KelLzwRecord *w = rec->work;
    *w = *rec;
    const int32_t result = worker(w);
    *rec = *w;
    return result;
}

}  // namespace
}  // namespace rivurov

using namespace rivurov;

extern "C" {

int32_t RIVUROV_CALL KelLzwDecode(KelLzwRecord *rec) {
    Worker worker = nullptr;
    switch (rec->mode) {
    case LZW_MODE_TIFF:
        worker = LzwDecodeTiff;
        break;
    case LZW_MODE_TIFF_PREDICTOR:
        // A pixel layout without an undo, or rows longer than the row
        // counter can span, are refused before anything runs.
        if (!LzwPredictorSupported(rec->bitsPerSample * rec->samplesPerPixel, rec->rowPixels)) {
            return LZW_ERR_CODE;
        }
        worker = LzwDecodeTiffPredictor;
        break;
    case LZW_MODE_GIF:
        switch (rec->bitsPerSample) {
        case 8: case 7: case 6: case 5: case 3: worker = LzwDecodeGif8; break;
        case 4: worker = LzwDecodeGif4; break;
        case 2: worker = LzwDecodeGif2; break;
        case 1: worker = LzwDecodeGif1; break;
        default: return LZW_OK;  // no decoder for this depth: nothing is done
        }
        break;
    default:
        return LZW_OK;  // no decoder for this mode: nothing is done
    }
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done
    if (rec->state == DEC_FLUSHED) return LZW_ERR_CODE;  // a flush completed a packed byte: the stream ended
    return RunOnWorkingCopy(rec, worker);
}

int32_t RIVUROV_CALL KelLzwEncode(KelLzwRecord *rec) {
    // States 4, 6 and 7 belong to KelLzwEncodeDone, which has begun ending
    // the stream; any other unknown state is no stream at all.
    switch (rec->state) {
    case ENC_START:
    case ENC_RUN:
    case ENC_MID_CLEAR:
    case ENC_MID_CODE:
        break;
    default:
        return LZW_ERR_CODE;
    }
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done
    // A decoder's block has no child lists to search.
    if (rec->firstChild == nullptr || rec->nextSibling == nullptr) return LZW_ERR_CODE;
    // The string matched so far must be in the table. InitInputData or
    // SetBitsPerSample in mid-stream empty the table under it; the stream
    // cannot go on, and the caller restarts it.
    const int32_t prev = rec->prevCode;
    if (prev != LZW_NO_CODE && (prev < 0 || prev >= rec->nextCode || prev == rec->clearCode || prev == rec->eoiCode))
        return LZW_ERR_CODE;
    if (rec->mode == LZW_MODE_GIF) {
        switch (rec->bitsPerSample) {
        case 8:
            return RunOnWorkingCopy(rec, LzwEncodeGif8);
        case 3:
        case 5:
        case 6:
        case 7:
            return RunOnWorkingCopy(rec, LzwEncodeGifNarrow);
        case 1:
        case 2:
        case 4:
            return RunOnWorkingCopy(rec, LzwEncodeGifPacked);
        default:
            // No such GIF depth (the field may have been written directly):
            // nothing is read or written.
            return LZW_ERR_CODE;
        }
    }
    return RunOnWorkingCopy(rec, LzwEncodeTiff);
}

}  // extern "C"
