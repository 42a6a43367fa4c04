// Undo of horizontal differencing (the TIFF predictor 2) on decoded bytes.
#ifndef RIVUROV_PREDICTOR_H
#define RIVUROV_PREDICTOR_H

#include <cstdint>

namespace rivurov {

// Row state of the undo. pixelCount and the previous-pixel bytes carry a row
// across strings, clear codes, input pieces and calls; rows are not tied to
// the code stream.
struct PredictorState {
    uint32_t bitsPerPixel;  // bitsPerSample x samplesPerPixel
    uint16_t pixelCount;    // pixels (p < 8) or bytes (p >= 8) done in the row
    uint16_t rowPixels;     // 0: every byte begins a row
    uint8_t *prev;          // 4 previous-pixel bytes after the staging area
};

// Undo the differencing of the decoded bytes [p, end) in place, in stream
// order.
void LzwUndoPredictor(PredictorState &s, uint8_t *p, uint8_t *end);

}  // namespace rivurov

#endif
