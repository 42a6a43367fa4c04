// Generated test data shared by the tests and the benchmarks (header-only,
// so the benchmarks need not link the test support library).
#ifndef RIVUROV_TEST_DATA_H
#define RIVUROV_TEST_DATA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// One to four random edits of a stream: a bit flipped, a byte replaced, the
// stream cut, a byte inserted or a byte removed.
inline std::vector<uint8_t> Mutate(std::vector<uint8_t> s, std::mt19937 &rng) {
    const unsigned edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 5) {
        case 0: s[at] = static_cast<uint8_t>(s[at] ^ (1u << (rng() % 8))); break;
        case 1: s[at] = static_cast<uint8_t>(rng()); break;
        case 2: s.resize(at); break;
        case 3: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
        default: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
        }
    }
    return s;
}

// How many times the stress tests repeat their rounds:
// RIVUROV_STRESS_ITERATIONS, 1 by default.
inline int StressScale() {
    const char *s = std::getenv("RIVUROV_STRESS_ITERATIONS");
    if (s == nullptr) return 1;
    const long v = std::strtol(s, nullptr, 10);
    return v < 1 ? 1 : static_cast<int>(std::min(v, 100000L));
}

}  // namespace rivurov_test

#endif
