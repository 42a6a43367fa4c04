// Packed-pixel staging for GIF order at 4, 2 and 1 bits per sample.
//
// Every decoded symbol is one pixel of D bits. Pixels go into the byte at
// stageWrite from its most significant bits down; a byte is set to 0 when
// its first pixel is placed, so places that get no pixel hold 0. With
// rowPixels set, a row ends after its rowPixels-th pixel and its last byte
// is closed there, so each row starts in a new byte.
//
// The record carries the row state between calls: samplesPerPixel holds the
// position (left shift) of the last pixel placed in the byte at stageWrite,
// 0 when no byte is partly filled, and pixelCount the pixels placed in the
// current row. A partly filled byte lies at stageWrite, outside the staged
// bytes, until it is completed or padded.
#ifndef RIVUROV_PIXEL_PACKER_H
#define RIVUROV_PIXEL_PACKER_H

#include <cstdint>

#include "decode_steps.h"

namespace rivurov {

template <unsigned D>
struct LzwPackString {
    static_assert(D == 1 || D == 2 || D == 4, "packed depths");
    static constexpr bool kPacked = true;
    static constexpr bool kStagedAsDecoded = false;
    static constexpr unsigned kDepth = D;
    static constexpr uint32_t kPerByte = 8 / D;
    // Valid positions are the multiples of D below 8: exactly the bits of
    // 8 - D (4; 6; 7).
    static constexpr uint32_t kPositionBits = 8 - D;

    struct State {
        uint32_t bitPos;
        uint16_t pixelCount;
        uint16_t rowPixels;
        uint8_t *scratchEnd;  // strings that end a row are spelled out below it
        // For the fast loop, within one call. The pixels the call places
        // are numbered from firstPixel on, pixel x at place x modulo
        // rowPixels of row x / rowPixels; the rows lie one after the other
        // in whole bytes from bit rowStartBit on, counted in the bits of the
        // call's output in stream order (the first byte staged when the
        // call began starts at bit 0). Without rows pixel x lies at bit
        // rowStartBit + x * D. rowsInStep is false when the call begins
        // past its row's end (rowPixels changed under a row), or in a row
        // that did not begin on a byte boundary (a bit position and a pixel
        // count that do not belong together, as a restart at another depth
        // leaves them): the rows of the call then lie elsewhere than the
        // numbering says, and no pixel is found by its number. oddSeen, at
        // 1 bit: a pixel value of 2 or 3 has been placed, whose upper bit
        // lands in the place before it, so that placed strings no longer
        // match their chains.
        uint32_t rowStartBit;
        uint32_t firstPixel;
        bool rowsInStep;
        uint32_t oddSeen = 0;

        explicit State(const KelLzwRecord *r)
            : bitPos(r->samplesPerPixel & kPositionBits), pixelCount(r->pixelCount),
              rowPixels(r->rowPixels), scratchEnd(r->stageStart + kStageBytes) {
            const uint32_t placed = bitPos == 0 ? 0 : 8 - bitPos;
            const uint32_t here = static_cast<uint32_t>(r->stageWrite - r->stageRead) * 8 + placed;
            firstPixel = rowPixels == 0 ? 0 : pixelCount;
            rowStartBit = here - firstPixel * D;
            rowsInStep = rowPixels == 0 || (pixelCount < rowPixels && rowStartBit % 8 == 0);
        }
        void StoreTo(KelLzwRecord *r) const {
            r->samplesPerPixel = bitPos;
            r->pixelCount = pixelCount;
        }
    };

    static RIVUROV_INLINE void AfterString(State &, uint8_t *, uint8_t *) {}

    static RIVUROV_INLINE uint32_t NextPosition(uint32_t p) { return p == 0 ? 8 - D : p - D; }

    static RIVUROV_INLINE void EndRowIfDue(State &st) {
        if (st.rowPixels != 0 && st.pixelCount == st.rowPixels) {
            st.bitPos = 0;
            st.pixelCount = 0;
        }
    }

    // Place one pixel.
    static RIVUROV_INLINE void Place(State &st, uint8_t *&sw, uint32_t v) {
        if (st.bitPos == 0) *sw = 0;
        st.bitPos = NextPosition(st.bitPos);
        *sw = static_cast<uint8_t>(*sw | (v << st.bitPos));
        if constexpr (D == 1) st.oddSeen |= v >> 1;
        ++st.pixelCount;
        EndRowIfDue(st);
        if (st.bitPos == 0) ++sw;
    }

    // Complete a partly filled byte: its remaining places count as pixels of
    // the row and keep the 0 bits they got when the byte was begun.
    static RIVUROV_INLINE void Pad(State &st, uint8_t *&sw) {
        if (st.bitPos == 0) return;
        do {
            st.bitPos = NextPosition(st.bitPos);
            ++st.pixelCount;
            EndRowIfDue(st);
        } while (st.bitPos != 0);
        ++sw;
    }

    static RIVUROV_INLINE bool HasPartialByte(const State &st) { return st.bitPos != 0; }

    // Place the string of code k (a root or an entry below nextCode);
    // returns its first pixel.
    static RIVUROV_INLINE uint8_t Pack(State &st, const DecodeContext &d, uint8_t *&sw, int32_t k) {
        const uint32_t len = d.length[k];
        if (st.rowPixels != 0 && uint32_t{st.pixelCount} + len >= st.rowPixels) {
            // A row ends within the string: spell it out in the scratch area
            // at the top of the staging buffer and place it pixel by pixel.
            uint8_t *const spelled = st.scratchEnd - len;
            const uint8_t first = LzwWriteChain(d, st.scratchEnd, k, len);
            for (uint32_t i = 0; i < len; ++i) Place(st, sw, spelled[i]);
            return first;
        }
        // Straight into place, from the last pixel back to the first. The
        // string's pixels are u, u + 1, ... counted from the first place of
        // the byte at sw.
        const uint32_t u = st.bitPos == 0 ? 0 : (8 - st.bitPos) / D;
        const uint32_t lastIndex = u + len - 1;
        uint8_t *p = sw + lastIndex / kPerByte;
        for (uint8_t *z = u == 0 ? sw : sw + 1; z <= p; ++z) *z = 0;
        uint32_t pos = (kPerByte - 1 - lastIndex % kPerByte) * D;
        const uint32_t lastPos = pos;
        uint32_t c = static_cast<uint32_t>(k);
        uint32_t values = 0;  // all pixel values OR-ed, for oddSeen
        for (uint32_t j = len - 1; j != 0; --j) {
            if constexpr (D == 1) values |= d.suffix[c];
            *p = static_cast<uint8_t>(*p | (uint32_t{d.suffix[c]} << pos));
            c = d.prefix[c] & (kTableEntries - 1);
            pos += D;
            if (pos == 8) {
                pos = 0;
                --p;
            }
        }
        *p = static_cast<uint8_t>(*p | (c << pos));
        if constexpr (D == 1) st.oddSeen |= (values | c) >> 1;
        st.bitPos = lastPos;
        sw += (u + len) / kPerByte;
        st.pixelCount = static_cast<uint16_t>(st.pixelCount + len);
        return static_cast<uint8_t>(c);
    }
};

using LzwPackString4 = LzwPackString<4>;
using LzwPackString2 = LzwPackString<2>;
using LzwPackString1 = LzwPackString<1>;

}  // namespace rivurov

#endif
