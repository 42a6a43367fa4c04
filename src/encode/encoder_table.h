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

// Add entry n as p followed by b, at the head of p's child list.
RIVUROV_INLINE void LzwLinkEntry(const EncodeContext &e, int32_t n, int32_t p, uint32_t b) {
    e.firstChild[n] = LZW_NO_CODE;
    e.nextSibling[n] = e.firstChild[p];
    e.firstChild[p] = static_cast<uint16_t>(n);
    e.suffix[n] = static_cast<uint8_t>(b);
    e.prefix[n] = static_cast<uint16_t>(p);
    e.length[n] = static_cast<uint16_t>(e.length[p] + 1);
}

// Add prevCode followed by b (the caller has checked nextCode < 4096); the
// string matched so far becomes b alone.
RIVUROV_INLINE void LzwTableInsert(EncodeContext &e, uint32_t b) {
    const int32_t n = e.nextCode++;
    LzwLinkEntry(e, n, e.prevCode, b);
    LzwGrowWidth(n, e.earlyChange, e.codeWidth, e.widthLimit);
    e.prevCode = static_cast<int32_t>(b);
}

RIVUROV_INLINE void LzwTableReset(EncodeContext &e) {
    LzwResetCodeSpace(e.clearCode, e.initialWidth, e.nextCode, e.codeWidth, e.widthLimit);
    LzwClearLinks(e.firstChild, e.clearCode);
}

}  // namespace rivurov

#endif
