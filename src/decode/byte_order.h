// Eight bytes as one word in either byte order, whatever the host's.
#ifndef RIVUROV_BYTE_ORDER_H
#define RIVUROV_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace rivurov {

inline uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t v;
    // The copy lets p have any alignment; all eight bytes from p on must be readable.
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#elif defined(__GNUC__)
    return __builtin_bswap64(v);
#else
    // Neighbouring bytes swap first, then 16-bit pairs, then the halves: 0x0807060504030201
    // becomes 0x0708050603040102, 0x0506070801020304 and at last 0x0102030405060708.
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
#endif
}

inline uint64_t LoadLittleEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // A big-endian host loads p[0] into the top byte; the swap brings it down to bits 0 to 7.
    v = __builtin_bswap64(v);
#endif
    return v;
}

}  // namespace rivurov

#endif
