/*
 * Feeds a whole stream through the library's streaming decoder or encoder and gathers every byte
 * it hands back; three generators supply input data that repeats for the same arguments. Each run
 * initialises the record, arms an input piece and an output buffer, then lets the result of each
 * call choose the next step. A full buffer is copied out and armed again, and a request for input
 * brings the next piece. Once the pieces are used up, decoding goes through a flush loop and
 * encoding through a done loop. Failed inits, unexpected encoder results and runs past a call
 * limit throw std::runtime_error.
 */
#include "lzw_driver.h"

#include <memory>
#include <stdexcept>

#include "stream_checks.h"

namespace rivurov_test {
namespace {

// The record starts out filled with this rather than zeros, and moves to a
// new address before each call when asked (nothing in it may point at
// itself).
constexpr uint8_t kRecordFill = 0xA5;

// With random set, size must be at least 1, since the distribution draws from 1 to size. Its
// generator is separate from the one that cuts the input, so the two seeds can be varied
// independently.
class OutputSizer {
public:
    OutputSizer(std::size_t size, bool random, uint32_t seed) : size_(size), random_(random), rng_(seed) {}
    std::size_t Next() {
        if (!random_) return size_;
        return std::uniform_int_distribution<std::size_t>(1, size_)(rng_);
    }

private:
    std::size_t size_;
    bool random_;
    std::mt19937 rng_;
};

// Must run before the output is armed again, because the same buffer is reused for the following
// call.
void Take(Bytes &out, const KelLzwRecord *r, bool whole) {
    const uint8_t *end = whole ? r->outEnd : r->outNext;
    const uint8_t *begin = r->outStart;
    out.insert(out.end(), begin, end);
}

}  // namespace

DecodeOutcome DecodeStream(const DecodeSetup &setup, const Bytes &stream, const Cuts &in,
                           std::size_t outSize, bool outRandom, bool moveRecord, uint32_t outSeed) {
    DecodeOutcome o;
    RecordHolder holder(moveRecord, kRecordFill);
    PieceSizer pieces(in);
    OutputSizer outs(outSize, outRandom, outSeed);
    // At least one byte is allocated, so data() points at real storage even when outSize is 0.
    Bytes outBuf(outSize ? outSize : 1);

    KelLzwRecord *r = holder.Get();
    if (KelLzwDecodeInit(r, setup.mode) != LZW_OK) throw std::runtime_error("init failed");
    KelLzwDecodeSetBitsPerSample(r, setup.bitsPerSample);
    KelLzwDecodeSetSamplesPerPixel(r, setup.samplesPerPixel);
    r->rowPixels = setup.rowPixels;

    std::size_t pos = 0;
    // A split with first size 0 makes this piece empty, so the first decode call then starts
    // without input.
    std::size_t n = pieces.Next(stream.size());
    KelLzwDecodeInitInputData(r, static_cast<uint32_t>(n), stream.data());
    pos = n;
    KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());

    // Guards against endless loops. The last term grows as the buffer shrinks, since small buffers
    // fill more often: 100 stream bytes with outSize 10 allow 1,312 + 4,096 + 40,960 = 46,368
    // calls.
    const long limit = 8 * static_cast<long>(stream.size() + 64) + 4096 +
                       static_cast<long>(stream.size()) * 4096 / static_cast<long>(outSize ? outSize : 1);
    for (;;) {
        if (++o.calls > limit) throw std::runtime_error("decoder does not finish");
        // Fetched anew before each call: when records move, the old place is overwritten and the
        // earlier pointer is stale.
        r = holder.Get();
        const int32_t res = KelLzwDecode(r);
        o.result = res;
        if (res == LZW_OUTPUT_FULL) {
            // Reset output means the whole buffer; during a wind-down the
            // buffer may come back partly filled.
            Take(o.out, r, r->outNext == r->outStart);
            KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());
            continue;
        }
        // Runs for errors too, so bytes delivered along with an error result are kept.
        Take(o.out, r, false);
        KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());
        if (res != LZW_NEED_INPUT) break;
        if (pos < stream.size()) {
            n = pieces.Next(stream.size() - pos);
            r->inStart = stream.data() + pos;
            r->inNext = r->inStart;
            r->inEnd = r->inStart + n;
            // Fits in 16 bits because PieceSizer caps a piece at 65,535 bytes.
            r->inLeft = static_cast<uint16_t>(n);
            pos += n;
            continue;
        }
        // The stream stopped before its end code: flush what is staged.
        o.flushed = true;
        // The flush result only ends this loop; o.result keeps LZW_NEED_INPUT from the last decode
        // call.
        for (;;) {
            if (++o.calls > limit) throw std::runtime_error("flush does not finish");
            r = holder.Get();
            const int32_t f = KelLzwDecodeFlush(r);
            Take(o.out, r, f == LZW_OUTPUT_FULL);
            KelLzwDecodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());
            if (f != LZW_OUTPUT_FULL) break;
        }
        break;
    }
    r = holder.Get();
    KelLzwDecodeDone(r);
    o.rec = *r;
    return o;
}

Bytes EncodeStream(uint8_t mode, const Bytes &data, const Cuts &in, std::size_t outSize, bool outRandom,
                   bool moveRecord, uint32_t outSeed) {
    Bytes out;
    RecordHolder holder(moveRecord, kRecordFill);
    PieceSizer pieces(in);
    OutputSizer outs(outSize, outRandom, outSeed);
    Bytes outBuf(outSize ? outSize : 1);

    KelLzwRecord *r = holder.Get();
    if (KelLzwEncodeInit(r, mode) != LZW_OK) throw std::runtime_error("init failed");
    std::size_t n = pieces.Next(data.size());
    KelLzwEncodeInitInputData(r, static_cast<uint32_t>(n), data.data());
    std::size_t pos = n;
    KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());

    // Shared by the encode and done loops; empty data still allows 16 * 64 + 4,096 = 5,120 calls.
    const long limit = 16 * static_cast<long>(data.size() + 64) + 4096;
    long calls = 0;
    for (;;) {
        if (++calls > limit) throw std::runtime_error("encoder does not finish");
        r = holder.Get();
        const int32_t res = KelLzwEncode(r);
        if (res == LZW_OUTPUT_FULL) {
            Take(out, r, true);
            KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());
            continue;
        }
        if (res != LZW_NEED_INPUT) throw std::runtime_error("unexpected encode result");
        if (pos < data.size()) {
            n = pieces.Next(data.size() - pos);
            r->inStart = data.data() + pos;
            r->inNext = r->inStart;
            r->inEnd = r->inStart + n;
            r->inLeft = static_cast<uint16_t>(n);
            pos += n;
            continue;
        }
        break;
    }
    // Finishing can take several buffers; only the last, on LZW_OK, is taken up to outNext.
    for (;;) {
        if (++calls > limit) throw std::runtime_error("done does not finish");
        r = holder.Get();
        const int32_t res = KelLzwEncodeDone(r);
        if (res == LZW_OUTPUT_FULL) {
            Take(out, r, true);
            KelLzwEncodeInitOutputData(r, static_cast<uint32_t>(outs.Next()), outBuf.data());
            continue;
        }
        if (res != LZW_OK) throw std::runtime_error("unexpected done result");
        Take(out, r, false);
        break;
    }
    return out;
}

// Values are 0 to 3 and runs 1 to 3,000 bytes. Neighbouring runs may draw the same value and
// merge, and the last is cut so that exactly n bytes result.
Bytes Runs(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const uint8_t v = static_cast<uint8_t>(rng() % 4);
        std::size_t len = 1 + rng() % 3000;
        while (len-- && b.size() < n) b.push_back(v);
    }
    return b;
}

// Samples are interleaved by pixel and wrap at 256. For x = 4, y = 1, s = 1 the value is (8 + 2) /
// 3 = 3.
Bytes Gradient(std::size_t width, std::size_t height, unsigned samples) {
    Bytes b;
    b.reserve(width * height * samples);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (unsigned s = 0; s < samples; ++s)
                b.push_back(static_cast<uint8_t>((x * (s + 1) + y * 2) / 3));
    return b;
}

Bytes PhotoLike(std::size_t width, std::size_t height, unsigned samples, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(width * height * samples);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (unsigned s = 0; s < samples; ++s) {
                // Constant over blocks 7 pixels wide and 5 high, before noise of 0 to 5 is added.
                // At x = 14, y = 5, s = 0 it is (2 + 1) * 3 = 9, giving bytes 9 to 14; sums above
                // 255 wrap.
                const unsigned base = static_cast<unsigned>((x / 7 + y / 5) * (s + 3)) & 0xFF;
                b.push_back(static_cast<uint8_t>(base + rng() % 6));
            }
    return b;
}

}  // namespace rivurov_test
