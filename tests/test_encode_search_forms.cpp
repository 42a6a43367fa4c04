// Encoding input whose character changes within one call: noise-like
// stretches, where most searches fail, next to repeated rows, where most
// succeed, shorter and longer than the spans after which the encoder
// reconsiders how it searches its table, before and after the table first
// fills. Given whole, such input takes every way of searching in turn and
// the changes between them; given a byte per call it takes none of them
// (the table's child lists are walked). The streams must be the same byte
// for byte, and decode to the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gif_reference.h"
#include "lzw_driver.h"
#include "reference_lzw.h"

using namespace rivurov_test;

namespace {

struct Lcg {
    uint32_t s;
    uint32_t Next() {
        s = s * 1103515245u + 12345u;
        return s >> 16;
    }
};

// One piece of an input: `n` bytes, either noise or rows of `row` bytes
// from a small palette, each row the one before with a few changes.
struct Piece {
    bool noise;
    std::size_t n;
    std::size_t row;
};

Bytes Compose(const std::vector<Piece> &pieces, uint32_t seed) {
    Lcg g{seed};
    Bytes out;
    for (const Piece &p : pieces) {
        if (p.noise) {
            for (std::size_t i = 0; i < p.n; ++i) out.push_back(static_cast<uint8_t>(g.Next()));
            continue;
        }
        Bytes row(p.row);
        for (std::size_t i = 0; i < p.row; ++i) row[i] = static_cast<uint8_t>(0x30 + (i / 7 + g.Next() % 2) % 6);
        for (std::size_t i = 0; i < p.n; ++i) {
            if (i % p.row == 0) {
                for (int k = 0; k < 3; ++k) row[g.Next() % p.row] = static_cast<uint8_t>(0x30 + g.Next() % 6);
            }
            out.push_back(row[i % p.row]);
        }
    }
    return out;
}

TEST(EncodeSearchForms, InputThatChangesItsCharacterGivesTheSameStreamWholeAndByteByByte) {
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
    } cases[] = {
        {"noise then rows", {{true, 1500, 0}, {false, 60000, 97}}},
        {"short noise then rows", {{true, 300, 0}, {false, 30000, 41}}},
        {"rows then noise then rows", {{false, 3000, 64}, {true, 20000, 0}, {false, 40000, 200}}},
        {"alternating within a span", {{true, 700, 0}, {false, 700, 33}, {true, 700, 0}, {false, 700, 33},
                                       {true, 700, 0}, {false, 700, 33}, {true, 700, 0}, {false, 20000, 33}}},
        {"alternating over spans", {{false, 9000, 150}, {true, 2500, 0}, {false, 9000, 150}, {true, 2500, 0},
                                    {false, 9000, 150}, {true, 2500, 0}, {false, 9000, 150}}},
        {"noise then rows, past full tables", {{true, 12000, 0}, {false, 50000, 300}}},
    };
    for (const Case &c : cases) {
        const Bytes data = Compose(c.pieces, 0x5EED);
        ASSERT_LT(data.size(), 65536u) << c.name;
        for (uint8_t mode : std::initializer_list<uint8_t>{2, 1}) {
            const std::string what = std::string(c.name) + ", mode " + std::to_string(mode);
            const Bytes whole = EncodeStream(mode, data, Cuts::Whole(), 65535);
            EXPECT_EQ(EncodeStream(mode, data, Cuts::Fixed(1), 65535), whole) << what << ", a byte per call";
            EXPECT_EQ(EncodeStream(mode, data, Cuts::Random(5000, 11), 13, true), whole)
                << what << ", random input and output pieces";
            if (mode == 2) {
                const ReferenceDecoded back = ReferenceTiffDecode(whole);
                EXPECT_EQ(back.end, ReferenceDecoded::kEndOfData) << what;
                EXPECT_EQ(back.out, data) << what;
            } else {
                EXPECT_EQ(GifReferenceOutput(8, 0, whole), data) << what;
            }
        }
    }
}

}  // namespace
