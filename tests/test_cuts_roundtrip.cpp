// Every stream comes out the same however its input is cut and whatever the
// size of the output buffers; and what is encoded decodes back exactly.
#include <gtest/gtest.h>

#include "lzw_driver.h"

using namespace rivurov_test;

namespace {

struct DataSet {
    const char *name;
    Bytes data;
};

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<DataSet> DataSets() {
    return {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"random 70000", RandomBytes(70000, 3)},
        {"runs 200000", Runs(200000, 4)},
        {"gradient rgb", Gradient(513, 131, 3)},
        {"photo gray", PhotoLike(1021, 97, 1, 5)},
        {"zeros 100000", Bytes(100000, 0)},
        // Long strings, then short ones only: the decoder's loops hand over
        // both ways within a call.
        {"runs, then photo", Concat(Runs(30000, 6), PhotoLike(640, 60, 1, 7))},
    };
}

struct CutPlan {
    const char *name;
    Cuts in;
    std::size_t out;
    bool outRandom;
};

const CutPlan kPlans[] = {
    {"1/1", Cuts::Fixed(1), 1, false},      {"2/2", Cuts::Fixed(2), 2, false},
    {"3/3", Cuts::Fixed(3), 3, false},      {"random", Cuts::Random(5000, 11), 3000, true},
    {"small random", Cuts::Random(17, 12), 29, true}, {"max", Cuts::Fixed(65535), 65535, false},
};

TEST(Cuts, EncodingIsTheSameForEveryCut) {
    for (const DataSet &d : DataSets()) {
        const Bytes whole = EncodeStream(2, d.data, Cuts::Whole(), 65535);
        for (const CutPlan &p : kPlans) {
            if (d.data.size() > 100000 && p.out < 3) continue;  // keep it quick
            EXPECT_EQ(EncodeStream(2, d.data, p.in, p.out, p.outRandom), whole) << d.name << " " << p.name;
        }
    }
}

TEST(Cuts, DecodingIsTheSameForEveryCut) {
    for (const DataSet &d : DataSets()) {
        const Bytes stream = EncodeStream(2, d.data, Cuts::Whole(), 65535);
        for (const CutPlan &p : kPlans) {
            if (d.data.size() > 100000 && p.out < 3) continue;
            DecodeOutcome o = DecodeStream(DecodeSetup{}, stream, p.in, p.out, p.outRandom, true);
            EXPECT_EQ(o.out, d.data) << d.name << " " << p.name;
            EXPECT_TRUE(o.result == LZW_END_OF_DATA || (o.result == LZW_NEED_INPUT && o.flushed))
                << d.name << " " << p.name << " result " << o.result;
        }
    }
}

// Two pieces, the first of every length from none to the whole stream, in
// mode 2 and through the predictor, into outputs of 1, 2 and 100 bytes.
TEST(Cuts, SmallStreamsThroughEveryTwoPieceSplit) {
    const Bytes data = {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x43, 0x43, 0x43, 0x43, 0x43};
    const Bytes stream = EncodeStream(2, data, Cuts::Whole(), 100);
    struct Layout {
        uint8_t mode;
        uint16_t rowPixels;
        Bytes want;
    };
    const Layout layouts[] = {
        {LZW_MODE_TIFF, 0, data},
        {LZW_MODE_TIFF_PREDICTOR, 0, data},
        // Rows of 4: each byte plus the one before it in its row.
        {LZW_MODE_TIFF_PREDICTOR, 4, {0x41, 0x83, 0xC4, 0x06, 0x41, 0x83, 0xC4, 0x07, 0x43, 0x86, 0xC9, 0x0C}},
    };
    for (const Layout &l : layouts) {
        DecodeSetup setup;
        setup.mode = l.mode;
        setup.rowPixels = l.rowPixels;
        for (std::size_t first = 0; first <= stream.size(); ++first) {
            for (std::size_t out : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
                SCOPED_TRACE(::testing::Message() << "mode " << int{l.mode} << " rowPixels " << l.rowPixels
                                                  << ", first piece " << first << " bytes, output " << out);
                const DecodeOutcome o = DecodeStream(setup, stream, Cuts::Split(first), out);
                EXPECT_EQ(o.result, LZW_END_OF_DATA);
                EXPECT_FALSE(o.flushed);
                EXPECT_EQ(o.out, l.want);
            }
        }
    }
}

TEST(RoundTrip, ModeThreeEncodesLikeModeTwo) {
    const Bytes data = PhotoLike(300, 40, 3, 8);
    EXPECT_EQ(EncodeStream(3, data, Cuts::Random(999, 2), 1234, true),
              EncodeStream(2, data, Cuts::Whole(), 65535));
}

TEST(RoundTrip, LongStreamsOfVariedData) {
    // Several table resets and every width change, in one stream.
    Bytes data;
    for (const DataSet &d : DataSets()) data.insert(data.end(), d.data.begin(), d.data.end());
    const Bytes stream = EncodeStream(2, data, Cuts::Random(65535, 1), 65535, true);
    DecodeOutcome o = DecodeStream(DecodeSetup{}, stream, Cuts::Random(65535, 2), 65535, true);
    EXPECT_EQ(o.result, LZW_END_OF_DATA);
    EXPECT_EQ(o.out, data);
}

}  // namespace
