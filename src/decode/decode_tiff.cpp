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
    // Rows of whole-byte pixels for the fast loop, which copies strings from
    // bytes already undone by taking their differences again: the bytes of
    // a pixel and of a row, and the bytes done in the current row. False
    // for other layouts and for row states the undo steps through byte by
    // byte.
    static bool Rows(const State &st, uint32_t &pixelBytes, uint32_t &rowBytes, uint32_t &done) {
        const uint32_t p = st.s.bitsPerPixel;
        if (p != 8 && p != 24 && p != 32) return false;
        pixelBytes = p / 8;
        rowBytes = uint32_t{st.s.rowPixels} * pixelBytes;
        done = st.s.pixelCount;
        return rowBytes != 0 && rowBytes <= 0xFFFF && done < rowBytes;
    }
};

}  // namespace

int32_t LzwDecodeTiff(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeMsb, PlainStage, true>(w); }

// Mode 3 keeps decoded bytes staged across returns for input: they are
// delivered in batches, at the end code, or by the flush.
int32_t LzwDecodeTiffPredictor(KelLzwRecord *w) {
    return LzwDecodeRun<LzwReadCodeMsb, PredictorStage, false>(w);
}

}  // namespace rivurov
