// The encoder's string table: child lists threaded through firstChild and
// nextSibling, newest first. No hashing: the string P followed by symbol b
// is found by walking the list of P.
#ifndef RIVUROV_ENCODER_TABLE_H
#define RIVUROV_ENCODER_TABLE_H

#include "encode_context.h"

namespace rivurov {

// The code of prevCode followed by b, or LZW_NO_CODE when the table does not
// hold it. With no string open, every symbol is its own root.
inline int32_t LzwTableSearch(const EncodeContext &e, uint32_t b) {
    if (e.prevCode == LZW_NO_CODE) return static_cast<int32_t>(b);
    uint32_t c = e.firstChild[e.prevCode];
    while (c != LZW_NO_CODE && e.suffix[c] != b) c = e.nextSibling[c];
    return static_cast<int32_t>(c);
}

// Add prevCode followed by b (the caller has checked nextCode < 4096); the
// string matched so far becomes b alone.
inline void LzwTableInsert(EncodeContext &e, uint32_t b) {
    const int32_t p = e.prevCode;
    const int32_t n = e.nextCode++;
    e.firstChild[n] = LZW_NO_CODE;
    e.nextSibling[n] = e.firstChild[p];
    e.firstChild[p] = static_cast<uint16_t>(n);
    e.suffix[n] = static_cast<uint8_t>(b);
    e.prefix[n] = static_cast<uint16_t>(p);
    e.length[n] = static_cast<uint16_t>(e.length[p] + 1);
    const int32_t probe = n + e.earlyChange;
    if (probe == e.widthLimit && probe < kTableEntries - 1) {
        ++e.codeWidth;
        e.widthLimit <<= 1;
    }
    e.prevCode = static_cast<int32_t>(b);
}

inline void LzwTableReset(EncodeContext &e) {
    e.codeWidth = e.initialWidth;
    e.nextCode = e.clearCode + 2;
    e.widthLimit = int32_t{1} << e.initialWidth;
    for (int32_t i = 0; i < e.clearCode; ++i) e.firstChild[i] = LZW_NO_CODE;
}

}  // namespace rivurov

#endif
