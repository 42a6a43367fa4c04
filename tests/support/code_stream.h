// Hand-made TIFF-order code streams for tests: codes packed most significant
// bit first, at the widths a decoder expects them.
#ifndef RIVUROV_TEST_CODE_STREAM_H
#define RIVUROV_TEST_CODE_STREAM_H

#include <cstdint>
#include <vector>

namespace rivurov_test {

struct WidthCode {
    int code;
    int width;
};

// Pack codes of given widths, most significant bit first; the last byte is
// filled with zero bits.
std::vector<uint8_t> PackMsb(const std::vector<WidthCode> &codes);

// Pack codes at the widths a TIFF-order decoder reads them: 9 bits after a
// clear code (256), one entry added per code except the first after a clear
// code and the end code (257), the width growing after entries 510, 1022 and
// 2046 are added.
std::vector<uint8_t> TiffCodes(const std::vector<int> &codes);

}  // namespace rivurov_test

#endif

namespace rivurov_test {

// Read back the codes of a TIFF-order stream at the widths a decoder uses,
// up to and including the end code (or as far as the bytes go).
std::vector<WidthCode> ReadTiffCodes(const std::vector<uint8_t> &stream);

}  // namespace rivurov_test
