// Undo of horizontal differencing. Each output value is the running sum, in
// its own field width, of the differences since the start of its row; the
// first pixel of a row adds 0. Rows begin on byte boundaries.
#include "predictor.h"

#include "../context/codec_internal.h"

namespace rivurov {
namespace {

// Pixels narrower than a byte: 8 / P fields per byte, the first in the most
// significant bits. A row takes whole bytes; fields after its last pixel are
// undone like pixels and belong to that row.
template <unsigned P>
void UndoSubByte(PredictorState &s, uint8_t *p, uint8_t *end) {
    constexpr unsigned kFields = 8 / P;
    constexpr unsigned kMask = (1u << P) - 1;
    unsigned prev = s.prev[0];
    uint16_t count = s.pixelCount;
    for (; p != end; ++p) {
        if (count == 0) prev = 0;
        unsigned in = *p;
        unsigned out;
        if constexpr (P == 1) {
            // Each bit is the exclusive-or of itself and every bit above it,
            // then of the last bit of the previous byte.
            out = in ^ (in >> 1);
            out ^= out >> 2;
            out ^= out >> 4;
            out ^= 0u - prev;
            out &= 0xFF;
        } else {
            out = 0;
            for (int shift = 8 - static_cast<int>(P); shift >= 0; shift -= static_cast<int>(P)) {
                prev = (((in >> shift) & kMask) + prev) & kMask;
                out |= prev << shift;
            }
        }
        *p = static_cast<uint8_t>(out);
        prev = out & kMask;
        count = static_cast<uint16_t>(count + kFields);
        if (count >= s.rowPixels) count = 0;
    }
    s.prev[0] = static_cast<uint8_t>(prev);
    s.pixelCount = count;
}

void UndoBytes(PredictorState &s, uint8_t *p, uint8_t *end) {
    uint8_t prev = s.prev[0];
    uint16_t count = s.pixelCount;
    const uint16_t row = s.rowPixels;
    for (; p != end; ++p) {
        if (count == 0) prev = 0;
        ++count;
        prev = static_cast<uint8_t>(*p + prev);
        *p = prev;
        if (count >= row) count = 0;
    }
    s.prev[0] = prev;
    s.pixelCount = count;
}

// Pixels of K bytes: each byte adds the byte K places earlier in its row.
// pixelCount counts bytes; byte j of a row uses previous byte (j + 1) mod K.
template <unsigned K>
void UndoMultiByte(PredictorState &s, uint8_t *p, uint8_t *end) {
    uint8_t prev[K];
    for (unsigned i = 0; i < K; ++i) prev[i] = s.prev[i];
    uint16_t count = s.pixelCount;
    const uint32_t rowBytes = uint32_t{s.rowPixels} * K;
    for (; p != end; ++p) {
        if (count == 0) {
            for (unsigned i = 0; i < K; ++i) prev[i] = 0;
        }
        ++count;
        const unsigned i = count % K;
        prev[i] = static_cast<uint8_t>(*p + prev[i]);
        *p = prev[i];
        if (count >= rowBytes) count = 0;
    }
    for (unsigned i = 0; i < K; ++i) s.prev[i] = prev[i];
    s.pixelCount = count;
}

}  // namespace

bool LzwPredictorSupported(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 2: case 3: case 4: case 8: case 24: case 32:
        return true;
    default:
        return false;
    }
}

void LzwUndoPredictor(PredictorState &s, uint8_t *p, uint8_t *end) {
    switch (s.bitsPerPixel) {
    case 1: UndoSubByte<1>(s, p, end); break;
    case 2: UndoSubByte<2>(s, p, end); break;
    case 4: UndoSubByte<4>(s, p, end); break;
    case 8: UndoBytes(s, p, end); break;
    case 24: UndoMultiByte<3>(s, p, end); break;
    case 32: UndoMultiByte<4>(s, p, end); break;
    default: break;  // 3 bits per pixel: no row structure, bytes unchanged
    }
}

}  // namespace rivurov
