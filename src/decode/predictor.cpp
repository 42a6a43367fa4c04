// Undo of horizontal differencing. Each output value is the running sum, in
// its own field width, of the differences since the start of its row; the
// first pixel of a row adds 0. Rows begin on byte boundaries.
#include "predictor.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RIVUROV_PREDICTOR_SSE2 1
#endif

#include "../context/codec_internal.h"

namespace rivurov {
namespace {

// Within one row segment of K-byte pixels, from byte `from` (at least K)
// to `to`: every byte adds the byte K places before it, already undone.
// With SSE2 a block of whole pixels at a time (16 bytes, 12 at K = 3): a
// prefix sum inside the block by shifted adds, plus `carry`, the last
// pixel before the block repeated across it. The carry for the next block
// is this one plus the block's own last pixel sum, so the blocks depend on
// each other through one addition only.
template <unsigned K>
void UndoRowBytes(uint8_t *p, std::size_t from, std::size_t to) {
    std::size_t j = from;
#ifdef RIVUROV_PREDICTOR_SSE2
    if (to - j >= 16) {
        __m128i carry;
        if constexpr (K == 3) {
            const int32_t last = p[j - 3] | (p[j - 2] << 8) | (p[j - 1] << 16);
            carry = _mm_cvtsi32_si128(last);
            carry = _mm_or_si128(carry, _mm_slli_si128(carry, 3));
            carry = _mm_or_si128(carry, _mm_slli_si128(carry, 6));
        } else if constexpr (K == 4) {
            int32_t last;
            std::memcpy(&last, p + j - 4, 4);
            carry = _mm_set1_epi32(last);
        } else {
            carry = _mm_set1_epi8(static_cast<char>(p[j - 1]));
        }
        // At K = 3 the block is the low 12 bytes of a 16-byte load.
        constexpr std::size_t kStep = K == 3 ? 12 : 16;
        for (; to - j >= 16; j += kStep) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
            __m128i sum, last;
            if constexpr (K == 3) {
                const __m128i low3 = _mm_set_epi32(0, 0, 0, 0xFFFFFF);
                // (Shifts of 3 and 6 reach every byte of the 12 that counts.)
                sum = _mm_add_epi8(v, _mm_slli_si128(v, 3));
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 6));
                last = _mm_and_si128(_mm_srli_si128(sum, 9), low3);
                last = _mm_or_si128(last, _mm_slli_si128(last, 3));
                last = _mm_or_si128(last, _mm_slli_si128(last, 6));
                // Only the block's 12 bytes are stored, so that the next
                // load meets no store it overlaps in part.
                const __m128i out = _mm_add_epi8(sum, carry);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(p + j), out);
                const int32_t top = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
                std::memcpy(p + j + 8, &top, 4);
            } else if constexpr (K == 4) {
                sum = _mm_add_epi8(v, _mm_slli_si128(v, 4));
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
                last = _mm_shuffle_epi32(sum, 0xFF);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + j), _mm_add_epi8(sum, carry));
            } else {
                sum = _mm_add_epi8(v, _mm_slli_si128(v, 1));
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
                last = _mm_unpackhi_epi8(sum, sum);
                last = _mm_shufflehi_epi16(last, 0xFF);
                last = _mm_shuffle_epi32(last, 0xFF);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + j), _mm_add_epi8(sum, carry));
            }
            carry = _mm_add_epi8(carry, last);
        }
    }
#endif
    for (; j < to; ++j) p[j] = static_cast<uint8_t>(p[j] + p[j - K]);
}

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

// Pixels of K bytes (K = 1 for 8-bit pixels): each byte adds the byte K
// places earlier in its row. pixelCount counts bytes; byte r of a row keeps
// its running value in previous byte (r + 1) mod K, which is also where the
// next call finds it. This is the byte-by-byte form.
template <unsigned K>
void UndoMultiByteStepwise(PredictorState &s, uint8_t *p, uint8_t *end) {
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

// The same a row segment at a time: within a segment every byte past the
// first K adds the byte K places before it, already undone in the buffer.
// Used while rows fit the 16-bit counter and the count is inside its row.
template <unsigned K>
void UndoMultiByte(PredictorState &s, uint8_t *p, uint8_t *end) {
    const uint32_t rowBytes = uint32_t{s.rowPixels} * K;
    uint32_t count = s.pixelCount;
    if (rowBytes == 0 || rowBytes > 0xFFFF || count >= rowBytes) {
        UndoMultiByteStepwise<K>(s, p, end);
        return;
    }
    uint8_t *const prev = s.prev;
    while (p != end) {
        if (count == 0) {
            for (unsigned i = 0; i < K; ++i) prev[i] = 0;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        const std::size_t seg = left < rowBytes - count ? left : rowBytes - count;
        const std::size_t head = seg < K ? seg : K;
        for (std::size_t j = 0; j < head; ++j) {
            p[j] = static_cast<uint8_t>(p[j] + prev[(count + j + 1) % K]);
        }
        if (seg > K) UndoRowBytes<K>(p, K, seg);
        for (std::size_t j = seg - head; j < seg; ++j) prev[(count + j + 1) % K] = p[j];
        count += static_cast<uint32_t>(seg);
        if (count >= rowBytes) count = 0;
        p += seg;
    }
    s.pixelCount = static_cast<uint16_t>(count);
}

}  // namespace

// The layouts with an undo, each with the longest row its 16-bit row
// counter can span (sub-byte pixels count the fields of a row's last byte
// too, multi-byte pixels count bytes).
bool LzwPredictorSupported(uint32_t bitsPerPixel, uint16_t rowPixels) {
    switch (bitsPerPixel) {
    case 1: return rowPixels <= 65528;
    case 2: return rowPixels <= 65532;
    case 4: return rowPixels <= 65534;
    case 3:
    case 8: return true;
    case 24: return rowPixels <= 21845;
    case 32: return rowPixels <= 16383;
    default: return false;
    }
}

void LzwUndoPredictor(PredictorState &s, uint8_t *p, uint8_t *end) {
    switch (s.bitsPerPixel) {
    case 1: UndoSubByte<1>(s, p, end); break;
    case 2: UndoSubByte<2>(s, p, end); break;
    case 4: UndoSubByte<4>(s, p, end); break;
    case 8: UndoMultiByte<1>(s, p, end); break;
    case 24: UndoMultiByte<3>(s, p, end); break;
    case 32: UndoMultiByte<4>(s, p, end); break;
    default: break;  // 3 bits per pixel: no row structure, bytes unchanged
    }
}

}  // namespace rivurov
