// The TIFF-order decode workers: plain (mode 2) and with the predictor
// undone (mode 3).
#include "code_reader_msb.h"
#include "decoder_machine.h"

namespace rivurov {
namespace {

// Each string is undone in place right after it is written, in stream
// order; the string table keeps the bytes as decoded.
struct PredictorStage {
    static void AfterString(DecodeContext &d, uint8_t *begin) {
        LzwUndoPredictor(d.predictor, begin, d.stageWrite);
    }
};

}  // namespace

int32_t LzwDecodeTiff(KelLzwRecord *w) {
    return DecoderMachine<LzwReadCodeMsb, PlainStage, true>(w).Run();
}

// Mode 3 keeps decoded bytes staged across returns for input: they are
// delivered in batches, at the end code, or by the flush.
int32_t LzwDecodeTiffPredictor(KelLzwRecord *w) {
    return DecoderMachine<LzwReadCodeMsb, PredictorStage, false>(w).Run();
}

}  // namespace rivurov
