// Generated test data shared by the tests and the benchmarks (header-only,
// so the benchmarks need not link the test support library).
#ifndef RIVUROV_TEST_DATA_H
#define RIVUROV_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace rivurov_test {

// n bytes of seeded pseudo-random data.
inline std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

}  // namespace rivurov_test

#endif
