// The TIFF-order decode workers: plain (mode 2) and with the predictor
// undone (mode 3).
#include "code_reader_msb.h"
#include "decoder_machine.h"
#include "predictor.h"

namespace rivurov {
namespace {

// Staged bytes are undone in place, in stream order, once their strings are
// written (string by string, or a fast-loop run at a time); the string
// table keeps the bytes as decoded. The row state lives in
// pixelCount and in the 4 previous-pixel bytes after the staging area.
struct PredictorStage {
    static constexpr bool kPacked = false;
    static constexpr bool kStagedAsDecoded = false;  // undone in place
    struct State {
        PredictorState s;
        explicit State(const KelLzwRecord *r)
            : s{r->bitsPerSample * r->samplesPerPixel, r->pixelCount, r->rowPixels,
                r->stageStart + kStageBytes} {}
        void StoreTo(KelLzwRecord *r) const { r->pixelCount = s.pixelCount; }
    };
    static void AfterString(State &st, uint8_t *begin, uint8_t *end) { LzwUndoPredictor(st.s, begin, end); }
};

}  // namespace

int32_t LzwDecodeTiff(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeMsb, PlainStage, true>(w); }

// Mode 3 keeps decoded bytes staged across returns for input: they are
// delivered in batches, at the end code, or by the flush.
int32_t LzwDecodeTiffPredictor(KelLzwRecord *w) {
    return LzwDecodeRun<LzwReadCodeMsb, PredictorStage, false>(w);
}

}  // namespace rivurov
